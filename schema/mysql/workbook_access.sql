CREATE TABLE `workbook_access` (
  `id` varchar(32) NOT NULL,
  `version` int NOT NULL DEFAULT '1',
  `created_date` datetime(3) NOT NULL,
  `updated_date` datetime(3) NOT NULL,
  `created_by_id` varchar(32) NOT NULL,
  `updated_by_id` varchar(32) NOT NULL,
  `workbook_id` varchar(32) NOT NULL,
  `team_id` varchar(32) DEFAULT NULL,
  `user_id` varchar(32) DEFAULT NULL,
  `role` varchar(10) NOT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `workbook_access_u1` (`workbook_id`,`team_id`),
  UNIQUE KEY `workbook_access_u2` (`workbook_id`,`user_id`),
  KEY `workbook_access_user_nu` (`user_id`,`workbook_id`,`team_id`,`role`),
  KEY `workbook_access_team_nu` (`team_id`,`workbook_id`,`user_id`,`role`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
