CREATE TABLE `workbook_presence` (
  `id` text NOT NULL,
  `instance_id` text NOT NULL,
  `workbook_id` text NOT NULL,
  `user_id` text NOT NULL,
  `user_name` text NOT NULL,
  `mode` text NOT NULL,
  `seen_date` datetime NOT NULL,
  PRIMARY KEY (`id`)
);
CREATE INDEX `workbook_presence_workbook_nu` ON `workbook_presence` (`workbook_id`);
CREATE INDEX `workbook_presence_instance_nu` ON `workbook_presence` (`instance_id`);
CREATE INDEX `workbook_presence_seen_date_nu` ON `workbook_presence` (`seen_date`);
