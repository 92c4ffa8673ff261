CREATE TABLE `audit_event` (
  `id` text NOT NULL,
  `created_date` datetime NOT NULL,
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
  PRIMARY KEY (`id`)
);
CREATE INDEX `audit_event_created_date_nu` ON `audit_event` (`created_date`, `id`);
CREATE INDEX `audit_event_actor_nu` ON `audit_event` (`actor_id`, `created_date`);
CREATE INDEX `audit_event_object_nu` ON `audit_event` (`object_id`, `created_date`);
CREATE INDEX `audit_event_action_nu` ON `audit_event` (`action`, `created_date`);
