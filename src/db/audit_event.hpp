// One row of the audit trail as the database stores it, and its insert. The domain's audit
// module (domain/audit.hpp) builds rows for the operations; the layers below the domain (the
// schema migration, backups and restores) write theirs here directly.
#pragma once

#include <string>

#include "db/db.hpp"

namespace tessarine::db {

struct AuditEventRow {
  std::string ActorId = "system";
  std::string ActorName = "system";
  std::string ClientAddress{};  // "" for the service's own work
  std::string RequestId{};
  std::string Action;
  std::string ObjectKind;
  std::string ObjectId{};
  std::string ObjectName;
  std::string Detail = "{}";  // a JSON object's text
  std::string Outcome = "ok";
};

// Inserts `row` on `h` (inside its transaction when it has one), with a fresh id and the
// database clock's time; over-long texts are cut to their columns. Throws DbError.
void WriteAuditEvent(const Handle& h, const AuditEventRow& row);

// The insert of WriteAuditEvent and its values (a fresh id, the clock's time now), for a
// connection outside the pool (the schema migration's, a restore's copy). The text is the
// same in both dialects.
struct AuditEventInsert {
  std::string_view Sql;
  Params Values;
};
AuditEventInsert AuditEventInsertOf(const AuditEventRow& row);

}  // namespace tessarine::db
