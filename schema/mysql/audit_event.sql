CREATE TABLE `audit_event` (
  `created_date` datetime(3) NOT NULL,
  `id` varchar(32) NOT NULL,
  `actor_id` varchar(255) NOT NULL,
  `actor_name` varchar(255) NOT NULL,
  `client_address` varchar(64) NOT NULL,
  `request_id` varchar(160) NOT NULL,
  `action` varchar(64) NOT NULL,
  `object_kind` varchar(32) NOT NULL,
  `object_id` varchar(64) NOT NULL,
  `object_name` varchar(255) NOT NULL,
  `detail` mediumtext NOT NULL,
  `outcome` varchar(16) NOT NULL,
  PRIMARY KEY (`created_date`,`id`),
  KEY `audit_event_actor_nu` (`actor_id`,`created_date`),
  KEY `audit_event_object_nu` (`object_id`,`created_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;
