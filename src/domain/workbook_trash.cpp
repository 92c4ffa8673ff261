// The trash of deleted workbooks: the list of what a caller may restore, the restore, and
// the purge of what has stayed longer than the trash days (a deleted workbook's row lives
// in `workbook_trash` while its grants, content and history stay in their own tables).
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "core/message.hpp"
#include "db/named_row.hpp"
#include "domain/history.hpp"
#include "domain/recent.hpp"
#include "domain/roles.hpp"
#include "domain/workbooks.hpp"
#include "domain/audit.hpp"

namespace tessarine::domain::workbook {

namespace {

std::chrono::days trashDays(const Scope& scope) {
  return std::chrono::days(static_cast<int64_t>(scope.DB().database().Options().TrashDays));
}

TrashEntry scanTrash(const db::NamedRow& row, std::chrono::days keep) {
  TrashEntry e;
  e.Id = row.Text("id");
  e.Name = row.Text("name");
  e.DeletedById = row.Text("deleted_by_id");
  e.DeletedByName = row.OptText("deleted_by_name").value_or("");
  e.DeletedAt = row.TimeAt("deleted_date");
  e.PurgeAt = e.DeletedAt + keep;
  return e;
}

core::Message notTrashAdmin() {
  return core::Refuse(core::Refusal::kTrashNotAdmin);
}

// Removes `workbookId` from every recent list that names it.
void forgetRecent(const TxScope& tx, std::string_view workbookId) {
  std::vector<std::pair<std::string, std::string>> lists;  // user_id, recent
  // Identifiers are hexadecimal: nothing in the pattern is a wildcard but the two "%".
  db::QueryNamed(tx.DB(), tx.SQL().RecentListsLike,
                 {kRecentWorkbook, "%" + std::string(workbookId) + "%"},
                 [&](const db::NamedRow& row) {
                   lists.emplace_back(row.Text("user_id"), row.Text("recent"));
                 });
  for (auto& [userId, text] : lists) {
    std::vector<RData> list = DecodeRecent(text);
    std::erase_if(list, [&](const RData& d) { return d.Id == workbookId; });
    tx.DB().Exec(tx.SQL().UpdateRecentList, {EncodeRecent(list), userId, kRecentWorkbook});
  }
}

}  // namespace

nlohmann::ordered_json ToJSON(const TrashEntry& e) {
  nlohmann::ordered_json j;
  j["id"] = e.Id;
  j["name"] = e.Name;
  j["deletedBy"] = {{"id", e.DeletedById}, {"name", e.DeletedByName}};
  j["deletedDate"] = db::FormatJSONTime(e.DeletedAt);
  j["purgeDate"] = db::FormatJSONTime(e.PurgeAt);
  return j;
}

std::vector<TrashEntry> GetTrash(const Scope& scope) {
  const auto keep = trashDays(scope);
  std::vector<TrashEntry> out;
  if (scope.Caller().IsAdmin()) {
    db::QueryNamed(scope.DB(), scope.SQL().TrashAll, {},
                   [&](const db::NamedRow& row) { out.push_back(scanTrash(row, keep)); });
    return out;
  }
  // One row per grant that reaches the caller; a workbook is listed when its folded role is
  // "admin", with the caps of a team grant as for a live workbook.
  const ActiveTeams teams = getMyActiveTeamsMap(scope);
  db::Params params{scope.Caller().Id};
  for (const auto& [teamId, teamRole] : teams) {
    if (teamRole == kRoleAdmin || teamRole == kRoleEditor || teamRole == kRoleViewer) {
      params.emplace_back(teamId);
    }
  }
  const std::string sql = params.size() > 1
                              ? ExpandList(scope.SQL().TrashOfUserOrTeams, params.size() - 1)
                              : std::string(scope.SQL().TrashOfUser);
  std::map<std::string, size_t, std::less<>> seen;
  std::vector<std::string> roles;
  db::QueryNamed(scope.DB(), sql, params, [&](const db::NamedRow& row) {
    std::string role = row.Text("role");
    if (const std::string* teamRole = teamRoleOf(teams, row.TextView("team_id"))) {
      role = CapTeamGrant(role, *teamRole);
    }
    auto [at, fresh] = seen.try_emplace(row.Text("id"), out.size());
    if (fresh) {
      out.push_back(scanTrash(row, keep));
      roles.push_back(FoldRole("", role));
    } else {
      roles[at->second] = FoldRole(roles[at->second], role);
    }
  });
  std::vector<TrashEntry> mine;
  for (size_t i = 0; i < out.size(); ++i) {
    if (roles[i] == kRoleAdmin) mine.push_back(std::move(out[i]));
  }
  return mine;
}

Workbook UndeleteWorkbook(const Scope& scope, std::string_view workbookId) {
  CallerRoles roles(scope);
  // The grants stay while the workbook is in the trash, so its admins are known.
  if (!scope.Caller().IsAdmin() && roles.Role(workbookId) != kRoleAdmin) {
    throw core::ApiError(notTrashAdmin());
  }
  Transact(scope, [&](const TxScope& tx) {
    if (tx.DB().Query(tx.SQL().TrashRow, {workbookId}, nullptr) == 0) {
      throw db::DbError::NotFound();
    }
    tx.DB().Exec(tx.SQL().UntrashWorkbook, {workbookId});
    tx.DB().Exec(tx.SQL().DeleteTrashRow, {workbookId});
    Workbook back = db::Get<Workbook>(tx.DB(), workbookId);
    audit::Record(tx, {.Action = "workbook.undeleted", .Target = audit::WorkbookObject(back.Id, back.Name)});
  });
  Workbook w = db::Get<Workbook>(scope.DB(), workbookId);
  w.Role = roles.Role(workbookId);
  return w;
}

size_t PurgeTrash(const Scope& scope, db::Time before) {
  std::vector<std::string> ids;
  db::QueryNamed(scope.DB(), scope.SQL().TrashBefore, {before},
                 [&](const db::NamedRow& row) { ids.push_back(row.Text("id")); });
  size_t purged = 0;
  for (const std::string& id : ids) {
    // One workbook at a time: a large history is a long delete, and what was purged stays
    // purged if a later one fails.
    const bool done = Transact(scope, [&](const TxScope& tx) {
      std::string name;
      db::QueryNamed(tx.DB(), tx.SQL().TrashRow, {id},
                     [&](const db::NamedRow& row) { name = row.OptText("name").value_or(""); });
      // Restored meanwhile: the row is live again and keeps everything.
      if (tx.DB().Exec(tx.SQL().DeleteTrashRow, {id}) == 0) return false;
      audit::Record(tx, {.Action = "workbook.purged",
                         .Target = audit::WorkbookObject(id, name),
                         .By = audit::Actor{"system", "system"}});
      tx.DB().Exec(tx.SQL().DeleteGrantsOf, {id});
      tx.DB().Exec(tx.SQL().DeleteContentOf, {id});
      DeleteHistory(tx, id);
      forgetRecent(tx, id);
      return true;
    });
    if (done) ++purged;
  }
  return purged;
}

size_t PurgeExpiredTrash(const Scope& scope) {
  return PurgeTrash(scope, db::Now() - trashDays(scope));
}

}  // namespace tessarine::domain::workbook
