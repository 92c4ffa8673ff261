// The caller's effective role on a workbook and the checks built on it. The role comes from
// the caller's direct grants and from grants to the caller's active teams, each team grant
// capped by the caller's team role (domain/roles.hpp). The caller's active teams are read
// once per CallerRoles; each question about a workbook then costs one read of its grants.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/session_user.hpp"
#include "domain/scope.hpp"

namespace tessarine::domain::workbook {

// Text keys looked up by std::string_view without a copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The caller's active teams: team identifier -> the caller's team role there.
using ActiveTeams = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// The caller's active teams, one read. Throws db::DbError.
ActiveTeams getMyActiveTeamsMap(const Scope& scope);

// The caller's roles on workbooks. Reads the caller's active teams at the first question and
// keeps them; not thread-safe. A failed read gives no role (the checks then refuse): a
// database failure never surfaces from here.
class CallerRoles {
 public:
  explicit CallerRoles(const Scope& scope) : scope_(scope) {}

  // The caller's effective role on the workbook ("" for none): the fold of the grants that
  // apply, a team grant counting only through an active team in which the caller is
  // "admin", "editor" or "viewer".
  std::string Role(std::string_view workbookId);
  // True when Role is one of `roles`.
  bool Has(std::string_view workbookId, std::initializer_list<std::string_view> roles);

  // Any role, else "workbook_not_viewer".
  void AssertView(std::string_view workbookId);
  // assertSysEditor, then "editor" or "admin", else "workbook_not_editor".
  void AssertEdit(std::string_view workbookId);
  // assertSysEditor, then "admin", else "workbook_not_admin".
  void AssertManage(std::string_view workbookId);

 private:
  const ActiveTeams* teams();  // nullptr when the read failed

  Scope scope_;
  std::optional<ActiveTeams> teams_;
  bool teamsFailed_ = false;
};

// One-question forms of CallerRoles, for operations that ask once.
bool hasRole(const Scope& scope, std::string_view workbookId,
             std::initializer_list<std::string_view> roles);
void AssertView(const Scope& scope, std::string_view workbookId);
void AssertEdit(const Scope& scope, std::string_view workbookId);
void AssertManage(const Scope& scope, std::string_view workbookId);

// Passes for the system roles "editor", "manager", "admin"; else
// "workbook_sys_permission_error".
void assertSysEditor(const core::SessionUser& user);

// The caller's team role in `teamId` when that is one of `teams`, else nullptr.
inline const std::string* teamRoleOf(const ActiveTeams& teams, std::string_view teamId) {
  if (teamId.empty()) return nullptr;
  auto it = teams.find(teamId);
  return it == teams.end() ? nullptr : &it->second;
}

}  // namespace tessarine::domain::workbook
