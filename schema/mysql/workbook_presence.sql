CREATE TABLE `workbook_presence` (
  `id` varchar(32) NOT NULL,
  `instance_id` varchar(32) NOT NULL,
  `workbook_id` varchar(32) NOT NULL,
  `user_id` varchar(32) NOT NULL,
  `user_name` varchar(255) NOT NULL,
  `mode` varchar(16) NOT NULL,
  `seen_date` datetime(3) NOT NULL,
  PRIMARY KEY (`id`),
  KEY `workbook_presence_workbook_nu` (`workbook_id`),
  KEY `workbook_presence_instance_nu` (`instance_id`),
  KEY `workbook_presence_seen_date_nu` (`seen_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
