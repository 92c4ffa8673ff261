CREATE TABLE `workbook_content` (
  `id` varchar(32) NOT NULL,
  `version` int NOT NULL DEFAULT '1',
  `created_date` datetime(3) NOT NULL,
  `updated_date` datetime(3) NOT NULL,
  `created_by_id` varchar(32) NOT NULL,
  `updated_by_id` varchar(32) NOT NULL,
  `workbook_id` varchar(32) NOT NULL,
  `content` json NOT NULL,
  PRIMARY KEY (`id`),
  KEY `workbook_content_wb_nu` (`workbook_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
