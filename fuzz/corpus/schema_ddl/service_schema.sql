CREATE TABLE `recent_data` (
  `user_id` text NOT NULL,
  `entity` text NOT NULL,
  `recent` JSON NOT NULL,
  PRIMARY KEY (`user_id`, `entity`)
);
CREATE TABLE `team` (
  `id` text NOT NULL,
  `version` integer NOT NULL DEFAULT 1,
  `created_date` datetime NOT NULL,
  `created_by_id` text NOT NULL,
  `updated_date` datetime NOT NULL,
  `updated_by_id` text NOT NULL,
  `name` text NOT NULL,
  `description` text NOT NULL,
  `is_active` numeric NOT NULL DEFAULT true,
  PRIMARY KEY (`id`)
);
CREATE TABLE "team_member" (
  `id` text NOT NULL,
  `version` integer NOT NULL DEFAULT 1,
  `created_date` datetime NOT NULL,
  `created_by_id` text NOT NULL,
  `updated_date` datetime NOT NULL,
  `updated_by_id` text NOT NULL,
  `team_id` text NOT NULL,
  `member_id` text NOT NULL,
  `role` text NOT NULL,
  PRIMARY KEY (`id`)
);
CREATE UNIQUE INDEX `team_member_u` ON `team_member` (`team_id`, `member_id`);
CREATE INDEX `team_member_user_u` ON `team_member` (`member_id`);
CREATE TABLE `user` (
  `id` text NOT NULL,
  `version` integer NOT NULL DEFAULT 1,
  `created_date` datetime NOT NULL,
  `created_by_id` text NOT NULL,
  `updated_date` datetime NOT NULL,
  `updated_by_id` text NOT NULL,
  `iid` text,
  `name` text NOT NULL,
  `email` text NOT NULL,
  `password` text,
  `is_active` numeric NOT NULL DEFAULT true,
  `last_login_date` datetime,
  `role` text NOT NULL,
  PRIMARY KEY (`id`)
);
CREATE UNIQUE INDEX `user_email_u` ON `user` (`email`);
CREATE UNIQUE INDEX `user_iid_u` ON `user` (`iid`);
CREATE INDEX `user_last_login_date_nu` ON `user` (`last_login_date`);
CREATE INDEX `user_email_nocase_nu` ON `user` (`email` COLLATE NOCASE, `name`, `id`);
CREATE TABLE `workbook` (
  `id` text NOT NULL,
  `version` integer NOT NULL DEFAULT 1,
  `created_date` datetime NOT NULL,
  `created_by_id` text NOT NULL,
  `updated_date` datetime NOT NULL,
  `updated_by_id` text NOT NULL,
  `name` text NOT NULL,
  `description` text NOT NULL,
  `is_active` numeric NOT NULL DEFAULT true,
  `locked_by_id` text,
  `content_id` text NOT NULL,
  PRIMARY KEY (`id`)
) WITHOUT ROWID;
CREATE INDEX `workbook_content_u` ON `workbook` (`content_id`);
CREATE TABLE "workbook_access" (
  `id` text NOT NULL,
  `version` integer NOT NULL DEFAULT 1,
  `created_date` datetime NOT NULL,
  `created_by_id` text NOT NULL,
  `updated_date` datetime NOT NULL,
  `updated_by_id` text NOT NULL,
  `workbook_id` text NOT NULL,
  `user_id` text,
  `team_id` text,
  `role` text NOT NULL,
  PRIMARY KEY (`id`)
);
CREATE UNIQUE INDEX `workbook_access_wb_team_u` ON `workbook_access` (`workbook_id`, `team_id`);
CREATE UNIQUE INDEX `workbook_access_wb_user_u` ON `workbook_access` (`workbook_id`, `user_id`);
CREATE INDEX `workbook_access_member_nu` ON `workbook_access` (`user_id`, `workbook_id`, `team_id`, `role`, `id`);
CREATE INDEX `workbook_access_team_nu` ON `workbook_access` (`team_id`, `workbook_id`, `user_id`, `role`, `id`);
CREATE TABLE `workbook_content` (
  `id` text NOT NULL,
  `version` integer NOT NULL DEFAULT 1,
  `created_date` datetime NOT NULL,
  `created_by_id` text NOT NULL,
  `updated_date` datetime NOT NULL,
  `updated_by_id` text NOT NULL,
  `workbook_id` text NOT NULL,
  `content` JSON NOT NULL,
  PRIMARY KEY (`id`)
);
CREATE INDEX `workbook_content_wb_nu` ON `workbook_content` (`workbook_id`);
