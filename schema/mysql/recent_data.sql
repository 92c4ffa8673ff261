CREATE TABLE `recent_data` (
  `user_id` varchar(32) NOT NULL,
  `entity` varchar(32) NOT NULL,
  `recent` json NOT NULL,
  PRIMARY KEY (`user_id`,`entity`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
