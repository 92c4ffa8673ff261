CREATE TABLE `setting` (
  `name` text NOT NULL,
  `value` text NOT NULL,
  `updated_date` datetime NOT NULL,
  `updated_by_id` text NOT NULL,
  PRIMARY KEY (`name`)
);
