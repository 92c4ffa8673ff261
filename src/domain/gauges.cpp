// The stored-data gauges. The same SQL in both dialects.
#include "domain/gauges.hpp"

namespace tessarine::domain {

namespace {

constexpr std::string_view kLocksHeld =
    "SELECT COUNT(*) FROM `workbook` WHERE `locked_by_id` IS NOT NULL";
// SUM over an empty table is NULL, so COALESCE makes it 0 and the callback still reads a number.
constexpr std::string_view kHistoryBytes =
    "SELECT COALESCE(SUM(LENGTH(`data`)), 0) FROM `workbook_history`";
// A NULL `last_login_date` fails the comparison, so such accounts are not counted.
constexpr std::string_view kRecentSignIns =
    "SELECT COUNT(*) FROM `user` WHERE `last_login_date` >= ?";
constexpr std::string_view kAuditEvents = "SELECT COUNT(*) FROM `audit_event`";

// The callback writes `n` by reference while Query runs; without a row it stays 0.
int64_t count(const Scope& scope, std::string_view sql, const db::Params& params = {}) {
  int64_t n = 0;
  scope.DB().Query(sql, params, [&](const db::Row& row) { n = row.Int(0); });
  return n;
}

}  // namespace

StoredGauges ReadStoredGauges(const Scope& scope, std::chrono::seconds sessionAge) {
  StoredGauges g;
  g.LocksHeld = count(scope, kLocksHeld);
  g.HistoryBytes = count(scope, kHistoryBytes);
  // The cutoff is inclusive: a `sessionAge` of 3600 s becomes 3,600,000 ms, subtracted from the
  // current time.
  g.RecentSignIns = count(scope, kRecentSignIns,
                          {db::Time(db::Now() - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    sessionAge))});
  g.AuditEvents = count(scope, kAuditEvents);
  return g;
}

}  // namespace tessarine::domain
