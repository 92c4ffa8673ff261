CREATE TABLE `user` (
  `id` varchar(32) NOT NULL,
  `version` int NOT NULL DEFAULT '1',
  `created_date` datetime(3) NOT NULL,
  `updated_date` datetime(3) NOT NULL,
  `created_by_id` varchar(32) NOT NULL,
  `updated_by_id` varchar(32) NOT NULL,
  `iid` varchar(255) DEFAULT NULL,
  `name` varchar(255) NOT NULL,
  `email` varchar(255) NOT NULL,
  `is_active` tinyint(1) NOT NULL DEFAULT '1',
  `last_login_date` datetime(3) DEFAULT NULL,
  `password` varchar(255) DEFAULT NULL,
  `role` varchar(32) NOT NULL DEFAULT 'editor',
  PRIMARY KEY (`id`),
  UNIQUE KEY `user_email_u` (`email`),
  UNIQUE KEY `user_iid_u` (`iid`),
  KEY `user_last_login_date_nu` (`last_login_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
