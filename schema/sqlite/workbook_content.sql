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
