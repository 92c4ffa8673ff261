CREATE TABLE `workbook_change` (
  `id` bigint NOT NULL,
  `workbook_id` varchar(32) NOT NULL,
  `kind` varchar(16) NOT NULL,
  `data` text NOT NULL,
  `origin` varchar(32) NOT NULL,
  `created_date` datetime(3) NOT NULL,
  PRIMARY KEY (`id`),
  KEY `workbook_change_workbook_nu` (`workbook_id`,`id`),
  KEY `workbook_change_created_date_nu` (`created_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
