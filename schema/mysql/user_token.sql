CREATE TABLE `user_token` (
  `id` varchar(32) NOT NULL,
  `user_id` varchar(32) NOT NULL,
  `name` varchar(255) NOT NULL,
  `scope` varchar(16) NOT NULL,
  `token_digest` varchar(64) NOT NULL,
  `created_date` datetime(3) NOT NULL,
  `expires_date` datetime(3) NOT NULL,
  `last_used_date` datetime(3) DEFAULT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `user_token_digest_u` (`token_digest`),
  KEY `user_token_user_nu` (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
