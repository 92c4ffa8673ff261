// Recent items: per user and kind ("team" or "workbook") a list of the records opened last,
// newest first, at most 12, kept as one JSON array in one row. Only records the user may see
// are added, and only those the user may still see are listed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "db/time.hpp"
#include "domain/scope.hpp"

namespace tessarine::domain {

// One stored entry: {"id": ..., "ts": RFC 3339 time}.
struct RData {
  std::string Id;       // "id"
  db::Time AccessedAt;  // "ts"
};

// The row of (user, kind) (table `recent_data`); no entity head.
struct RecentData {
  std::string UserId;         // user_id
  std::string Entity;         // entity: the kind
  std::vector<RData> Recent;  // recent: JSON array, newest first
};

// One entry returned to the client.
struct RecentRec {
  std::string Id;       // "id"
  std::string Name;     // "name": the record's current name
  db::Time AccessedAt;  // "accessedDate"
};

inline constexpr size_t kRecentMax = 12;
// The two kinds of recent list.
inline constexpr std::string_view kRecentTeam = "team";
inline constexpr std::string_view kRecentWorkbook = "workbook";

nlohmann::ordered_json ToJSON(const RecentRec& r);

// The stored list after opening `id` at `now`: `id` at the head, then every other stored
// entry in order, cut to kRecentMax.
std::vector<RData> PushRecent(const std::vector<RData>& stored, std::string_view id, db::Time now);

// The JSON array text of a list, and back (throws db::DbError for unreadable text).
std::string EncodeRecent(const std::vector<RData>& list);
std::vector<RData> DecodeRecent(std::string_view text);

// Records that the caller opened record `id` of `kind` now, in one transaction. Refuses a
// kind other than the two with InvalidInput("entity"), and an id the caller may not see
// (a workbook without a role, a team not listed to them, or no such record) with
// InvalidInput("id"). Throws db::DbError.
void AddRecentData(const Scope& scope, std::string_view kind, std::string_view id);

// The caller's list of `kind` with the current names from `table` ("team" or "workbook"),
// in stored order; entries whose record is gone, or that the caller may no longer see, are
// skipped (but stay stored). A failure reading the names or the caller's rights gives an
// empty list; one reading the row is thrown.
std::vector<RecentRec> GetRecentData(const Scope& scope, std::string_view kind,
                                     std::string_view table);

// GetRecentData over the table of record type R ("team" over teams, "workbook" over
// workbooks).
template <class R>
std::vector<RecentRec> GetRecentData(const Scope& scope, std::string_view kind) {
  return GetRecentData(scope, kind, R::TableName());
}

}  // namespace tessarine::domain
