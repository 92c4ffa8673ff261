CREATE TABLE `user_identity` (
  `id` text NOT NULL,
  `issuer` text NOT NULL,
  `subject` text NOT NULL,
  `user_id` text NOT NULL,
  `created_date` datetime NOT NULL,
  PRIMARY KEY (`id`)
);
CREATE INDEX `user_identity_user_nu` ON `user_identity` (`user_id`);
