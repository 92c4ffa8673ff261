CREATE TABLE `user_otp` (
  `user_id` text NOT NULL,
  `state` text NOT NULL,
  `secret` text NOT NULL,
  `last_step` integer NOT NULL DEFAULT 0,
  `recovery_codes` text NOT NULL,
  `updated_date` datetime NOT NULL,
  PRIMARY KEY (`user_id`)
);
