CREATE TABLE `user_logout` (
  `id` varchar(32) NOT NULL,
  `user_id` varchar(32) NOT NULL,
  `expires_date` datetime(3) NOT NULL,
  PRIMARY KEY (`id`),
  KEY `user_logout_expires_date_nu` (`expires_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
