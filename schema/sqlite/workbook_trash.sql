CREATE TABLE `workbook_trash` (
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
  `deleted_by_id` text NOT NULL,
  `deleted_date` datetime NOT NULL,
  PRIMARY KEY (`id`)
) WITHOUT ROWID;
CREATE INDEX `workbook_trash_deleted_nu` ON `workbook_trash` (`deleted_date`);
