CREATE TABLE `team` (
  `id` varchar(32) NOT NULL,
  `version` int NOT NULL DEFAULT '1',
  `created_date` datetime(3) NOT NULL,
  `updated_date` datetime(3) NOT NULL,
  `created_by_id` varchar(32) NOT NULL,
  `updated_by_id` varchar(32) NOT NULL,
  `name` varchar(100) NOT NULL,
  `description` varchar(250) NOT NULL,
  `is_active` tinyint(1) NOT NULL DEFAULT '1',
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
