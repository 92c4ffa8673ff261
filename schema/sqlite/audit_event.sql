CREATE TABLE `audit_event` (
  `created_date` datetime NOT NULL,
  `id` text NOT NULL,
  `actor_id` text NOT NULL,
  `actor_name` text NOT NULL,
  `client_address` text NOT NULL,
  `request_id` text NOT NULL,
  `action` text NOT NULL,
  `object_kind` text NOT NULL,
  `object_id` text NOT NULL,
  `object_name` text NOT NULL,
  `detail` text NOT NULL,
  `outcome` text NOT NULL,
  PRIMARY KEY (`created_date`, `id`)
) WITHOUT ROWID;
CREATE INDEX `audit_event_actor_nu` ON `audit_event` (`actor_id`, `created_date`);
CREATE INDEX `audit_event_object_nu` ON `audit_event` (`object_id`, `created_date`);
