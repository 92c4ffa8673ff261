CREATE TABLE `workbook_history` (
  `workbook_id` text NOT NULL,
  `version` integer NOT NULL,
  `saved_by_id` text NOT NULL,
  `saved_date` datetime NOT NULL,
  `bytes` integer NOT NULL,
  `encoding` text NOT NULL,
  `data` blob NOT NULL,
  `label` text,
  PRIMARY KEY (`workbook_id`, `version`)
);
