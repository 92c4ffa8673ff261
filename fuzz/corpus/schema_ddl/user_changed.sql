CREATE TABLE `user` (
  `id` text NOT NULL,
  `version` integer NOT NULL DEFAULT 1,
  `created_date` datetime NOT NULL,
  `created_by_id` text NOT NULL,
  `updated_date` datetime NOT NULL,
  `updated_by_id` text NOT NULL,
  `iid` text,
  `name` text NOT NULL COLLATE NOCASE,
  `email` text NOT NULL,
  `password` text,
  `is_active` numeric NOT NULL DEFAULT true,
  `last_login_date` datetime,
  `role` text NOT NULL,
  `extra` integer NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
);
CREATE UNIQUE INDEX `user_email_u` ON `user` (`email`);
CREATE UNIQUE INDEX `user_iid_u` ON `user` (`iid`);
CREATE INDEX `user_last_login_date_nu` ON `user` (`last_login_date`);
CREATE INDEX `user_email_nocase_nu` ON `user` (`email` COLLATE NOCASE, `name`, `id`);
