CREATE TABLE `login_failure` (
  `throttle_key` varchar(255) NOT NULL,
  `failures` int NOT NULL,
  `last_ms` bigint NOT NULL,
  `wait_until_ms` bigint NOT NULL,
  PRIMARY KEY (`throttle_key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
