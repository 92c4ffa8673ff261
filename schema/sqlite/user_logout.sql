CREATE TABLE `user_logout` (
  `id` text NOT NULL,
  `user_id` text NOT NULL,
  `expires_date` datetime NOT NULL,
  PRIMARY KEY (`id`)
);
CREATE INDEX `user_logout_expires_date_nu` ON `user_logout` (`expires_date`);
