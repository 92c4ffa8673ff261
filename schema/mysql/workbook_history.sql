CREATE TABLE `workbook_history` (
  `workbook_id` varchar(32) NOT NULL,
  `version` int NOT NULL,
  `saved_by_id` varchar(32) NOT NULL,
  `saved_date` datetime(3) NOT NULL,
  `bytes` bigint NOT NULL,
  `encoding` varchar(16) NOT NULL,
  `data` longblob NOT NULL,
  `label` varchar(100) DEFAULT NULL,
  PRIMARY KEY (`workbook_id`,`version`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
