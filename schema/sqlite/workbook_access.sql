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
