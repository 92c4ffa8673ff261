CREATE TABLE `user_otp` (
  `user_id` varchar(32) NOT NULL,
  `state` varchar(16) NOT NULL,
  `secret` varchar(255) NOT NULL,
  `last_step` bigint NOT NULL DEFAULT '0',
  `recovery_codes` text NOT NULL,
  `updated_date` datetime(3) NOT NULL,
  PRIMARY KEY (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
