CREATE TABLE `user_token` (
  `id` text NOT NULL,
  `user_id` text NOT NULL,
  `name` text NOT NULL,
  `scope` text NOT NULL,
  `token_digest` text NOT NULL,
  `created_date` datetime NOT NULL,
  `expires_date` datetime NOT NULL,
  `last_used_date` datetime,
  PRIMARY KEY (`id`)
);
CREATE UNIQUE INDEX `user_token_digest_u` ON `user_token` (`token_digest`);
CREATE INDEX `user_token_user_nu` ON `user_token` (`user_id`);
