CREATE TABLE `login_failure` (
  `throttle_key` text NOT NULL,
  `failures` integer NOT NULL,
  `last_ms` integer NOT NULL,
  `wait_until_ms` integer NOT NULL,
  PRIMARY KEY (`throttle_key`)
);
