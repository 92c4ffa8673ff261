// What the metrics read from the stored data at a scrape: counts that no single operation
// keeps, asked of the database.
#pragma once

#include <chrono>
#include <cstdint>

#include "domain/scope.hpp"

namespace tessarine::domain {

struct StoredGauges {
  int64_t LocksHeld = 0;       // workbooks whose edit lock is held
  int64_t HistoryBytes = 0;    // bytes the content history keeps (as stored, compressed)
  int64_t RecentSignIns = 0;   // accounts signed in within `sessionAge`
  int64_t AuditEvents = 0;     // events in the audit trail
};

// Four small queries, outside any transaction. Throws db::DbError.
StoredGauges ReadStoredGauges(const Scope& scope, std::chrono::seconds sessionAge);

}  // namespace tessarine::domain
