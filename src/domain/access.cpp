// The caller's effective role on a workbook and the checks built on it.
#include "domain/access.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/message.hpp"
#include "db/named_row.hpp"
#include "domain/roles.hpp"

namespace tessarine::domain::workbook {

ActiveTeams getMyActiveTeamsMap(const Scope& scope) {
  ActiveTeams out;
  db::QueryNamed(scope.DB(), scope.SQL().MyActiveTeams, {true, scope.Caller().Id},
                 [&](const db::NamedRow& row) {
                   // The first row for a team id wins, since try_emplace leaves an existing entry
                   // alone. A null role is stored as "", so the team stays in the map but matches
                   // none of the roles that Role accepts.
                   out.try_emplace(row.Text("id"), row.OptText("role").value_or(""));
                 });
  return out;
}

const ActiveTeams* CallerRoles::teams() {
  // Both outcomes are remembered: a loaded map is reused, and a failed read is not repeated for
  // the life of this object. An unavailable database sets neither member, so the next question
  // reads again.
  if (!teams_ && !teamsFailed_) {
    try {
      teams_ = getMyActiveTeamsMap(scope_);
    } catch (const db::DbError& e) {
      // An outage is not "no role": it reaches the caller as what it is.
      if (e.IsUnavailable()) throw;
      teamsFailed_ = true;
    }
  }
  // Points into teams_, so it must not outlive this object.
  return teams_ ? &*teams_ : nullptr;
}

std::string CallerRoles::Role(std::string_view workbookId) {
  const ActiveTeams* teams = this->teams();
  if (teams == nullptr) return "";
  // The teams through which a grant counts: those where the caller's team role is one of
  // the three roles. The list replaces a second read of the memberships.
  db::Params params{workbookId, scope_.Caller().Id};
  for (const auto& [teamId, teamRole] : *teams) {
    if (teamRole == kRoleAdmin || teamRole == kRoleEditor || teamRole == kRoleViewer) {
      params.emplace_back(teamId);
    }
  }
  const auto& sql = scope_.SQL();
  // The first two parameters are the workbook and the caller, and the rest are team ids. With
  // three teams of which two have an accepted role, params.size() is 4 and the list is expanded
  // for 2. With none, the query without a team list is used.
  const std::string text = params.size() > 2
                               ? ExpandList(sql.GrantsOfUserOrTeams, params.size() - 2)
                               : std::string(sql.GrantsOfUser);
  std::vector<AccessRow> rows;
  try {
    db::QueryNamed(scope_.DB(), text, params, [&](const db::NamedRow& row) {
      // An empty team_id yields nullptr, so the row goes to FoldAccessRows without a team role to
      // cap it.
      const std::string* teamRole = teamRoleOf(*teams, row.TextView("team_id"));
      rows.push_back(AccessRow{row.Text("role"),
                               teamRole ? std::optional<std::string>(*teamRole) : std::nullopt});
    });
  } catch (const db::DbError& e) {
    if (e.IsUnavailable()) throw;
    // Rows gathered before the failure are dropped too, so a partial read never grants a role.
    return "";
  }
  return FoldAccessRows(rows);
}

bool CallerRoles::Has(std::string_view workbookId, std::initializer_list<std::string_view> roles) {
  // Asked once before the loop, so a longer list of roles costs no further reads.
  std::string role = Role(workbookId);
  for (auto r : roles) {
    if (role == r) return true;
  }
  return false;
}

void assertSysEditor(const core::SessionUser& user) {
  if (user.IsEditor()) return;
  throw core::ApiError(core::Refusal::kWorkbookSysPermission, user.Role);
}

void CallerRoles::AssertView(std::string_view workbookId) {
  if (!Role(workbookId).empty()) return;
  throw core::ApiError(core::Refusal::kWorkbookNotViewer);
}

void CallerRoles::AssertEdit(std::string_view workbookId) {
  // Checked before Has, so a caller without the system role is refused without a database read.
  assertSysEditor(scope_.Caller());
  if (Has(workbookId, {kRoleEditor, kRoleAdmin})) return;
  throw core::ApiError(core::Refusal::kWorkbookNotEditor);
}

void CallerRoles::AssertManage(std::string_view workbookId) {
  assertSysEditor(scope_.Caller());
  if (Has(workbookId, {kRoleAdmin})) return;
  throw core::ApiError(core::Refusal::kWorkbookNotAdmin);
}

bool hasRole(const Scope& scope, std::string_view workbookId,
             std::initializer_list<std::string_view> roles) {
  // The temporary's team map is gone after the call, so each call reads the teams afresh.
  return CallerRoles(scope).Has(workbookId, roles);
}

void AssertView(const Scope& scope, std::string_view workbookId) {
  CallerRoles(scope).AssertView(workbookId);
}

void AssertEdit(const Scope& scope, std::string_view workbookId) {
  CallerRoles(scope).AssertEdit(workbookId);
}

void AssertManage(const Scope& scope, std::string_view workbookId) {
  CallerRoles(scope).AssertManage(workbookId);
}

}  // namespace tessarine::domain::workbook
