CREATE TABLE `setting` (
  `name` varchar(64) NOT NULL,
  `value` text NOT NULL,
  `updated_date` datetime(3) NOT NULL,
  `updated_by_id` varchar(32) NOT NULL,
  PRIMARY KEY (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
