CREATE TABLE `service_meta` (
  `name` text NOT NULL,
  `value` text NOT NULL,
  PRIMARY KEY (`name`)
);
