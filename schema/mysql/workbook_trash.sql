CREATE TABLE `workbook_trash` (
  `id` varchar(32) NOT NULL,
  `version` int NOT NULL DEFAULT '1',
  `created_date` datetime(3) NOT NULL,
  `updated_date` datetime(3) NOT NULL,
  `created_by_id` varchar(32) NOT NULL,
  `updated_by_id` varchar(32) NOT NULL,
  `name` varchar(100) NOT NULL,
  `description` varchar(250) NOT NULL,
  `is_active` tinyint(1) NOT NULL DEFAULT '1',
  `content_id` varchar(32) DEFAULT NULL,
  `locked_by_id` varchar(32) DEFAULT NULL,
  `deleted_by_id` varchar(32) NOT NULL,
  `deleted_date` datetime(3) NOT NULL,
  PRIMARY KEY (`id`),
  KEY `workbook_trash_deleted_nu` (`deleted_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
