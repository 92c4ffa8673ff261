// The workbook role vocabulary and the pure rules that turn access rows into one effective
// role: the cap a member's team role puts on a team grant, and the fold over several rows.
// Also the classification of an edited child list (team members, workbook grants).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::domain {

// Workbook and team role texts.
inline constexpr std::string_view kRoleAdmin = "admin";
inline constexpr std::string_view kRoleEditor = "editor";
inline constexpr std::string_view kRoleViewer = "viewer";

// The role a team grant gives a member whose team role is `teamRole`: an "admin" grant
// reaches an "editor" member as "editor"; any grant other than "viewer" reaches a "viewer"
// member as "viewer"; every other combination passes the grant unchanged.
std::string CapTeamGrant(std::string_view grantRole, std::string_view teamRole);

// One step of the fold: the result after a row whose (capped) role is `rowRole`. A result
// "admin" is final; "editor" is replaced only by "admin"; "viewer" is replaced by anything
// but "viewer"; any other result (the empty start included) is replaced by the row's role.
std::string FoldRole(std::string_view result, std::string_view rowRole);

// One access row as the fold sees it.
struct AccessRow {
  std::string Role;
  std::optional<std::string> TeamRole;  // set when the row's team is an active team of the caller
};

// Folds `rows` in order from the empty role, capping each row by its TeamRole when set.
std::string FoldAccessRows(const std::vector<AccessRow>& rows);

// The three kinds of entry of an edited child list.
enum class ChildChange {
  kNew,         // no "id"
  kRemove,      // "id" and "sys_action" "delete"
  kRoleChange,  // "id" and any other "sys_action"
};

ChildChange ClassifyChild(std::string_view id, std::string_view sysAction);

}  // namespace tessarine::domain
