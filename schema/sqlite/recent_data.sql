CREATE TABLE `recent_data` (
  `user_id` text NOT NULL,
  `entity` text NOT NULL,
  `recent` JSON NOT NULL,
  PRIMARY KEY (`user_id`, `entity`)
);
