CREATE TABLE `team_member` (
  `id` varchar(32) NOT NULL,
  `version` int NOT NULL DEFAULT '1',
  `created_date` datetime(3) NOT NULL,
  `updated_date` datetime(3) NOT NULL,
  `created_by_id` varchar(32) NOT NULL,
  `updated_by_id` varchar(32) NOT NULL,
  `member_id` varchar(32) NOT NULL,
  `team_id` varchar(32) NOT NULL,
  `role` varchar(10) NOT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `team_member_u1` (`team_id`,`member_id`),
  KEY `team_member_member_nu` (`member_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
