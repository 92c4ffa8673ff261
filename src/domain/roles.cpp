// Role caps, the role fold and child-list classification.
#include "domain/roles.hpp"

namespace tessarine::domain {

// Only two team roles ever change a grant. Under "viewer" even an empty or unknown grant becomes
// "viewer"; an unknown team role caps nothing.
std::string CapTeamGrant(std::string_view grantRole, std::string_view teamRole) {
  if (teamRole == kRoleEditor && grantRole == kRoleAdmin) return std::string(kRoleEditor);
  if (teamRole == kRoleViewer && grantRole != kRoleViewer) return std::string(kRoleViewer);
  return std::string(grantRole);
}

std::string FoldRole(std::string_view result, std::string_view rowRole) {
  if (result == kRoleAdmin) return std::string(result);
  if (result == kRoleEditor) return std::string(rowRole == kRoleAdmin ? rowRole : result);
  if (result == kRoleViewer) return std::string(rowRole == kRoleViewer ? result : rowRole);
  // An empty or unknown result gives way to whatever the row holds, even a lower role.
  return std::string(rowRole);
}

std::string FoldAccessRows(const std::vector<AccessRow>& rows) {
  std::string result;
  for (const auto& row : rows) {
    if (result == kRoleAdmin) break;
    // The cap comes before the fold, so an "admin" grant to a team viewer counts as "viewer" and
    // cannot end the loop early.
    result = FoldRole(result, row.TeamRole ? CapTeamGrant(row.Role, *row.TeamRole) : row.Role);
  }
  return result;
}

ChildChange ClassifyChild(std::string_view id, std::string_view sysAction) {
  // Tested first, so an entry without an id is new even when marked "delete".
  if (id.empty()) return ChildChange::kNew;
  return sysAction == "delete" ? ChildChange::kRemove : ChildChange::kRoleChange;
}

}  // namespace tessarine::domain
