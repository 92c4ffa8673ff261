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
