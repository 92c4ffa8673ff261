CREATE TABLE `user_identity` (
  `id` varchar(64) NOT NULL,
  `issuer` varchar(255) NOT NULL,
  `subject` varchar(255) NOT NULL,
  `user_id` varchar(32) NOT NULL,
  `created_date` datetime(3) NOT NULL,
  PRIMARY KEY (`id`),
  KEY `user_identity_user_nu` (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
