CREATE TABLE `workbook_change` (
  `id` integer NOT NULL,
  `workbook_id` text NOT NULL,
  `kind` text NOT NULL,
  `data` text NOT NULL,
  `origin` text NOT NULL,
  `created_date` datetime NOT NULL,
  PRIMARY KEY (`id`)
);
CREATE INDEX `workbook_change_workbook_nu` ON `workbook_change` (`workbook_id`, `id`);
CREATE INDEX `workbook_change_created_date_nu` ON `workbook_change` (`created_date`);
