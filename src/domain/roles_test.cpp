// The team cap, the role fold and child-list classification, as tables of cases.
#include "domain/roles.hpp"

#include <gtest/gtest.h>

namespace tessarine::domain {
namespace {

// The first nine rows pair each known grant with each known team role. The rest use "owner" and
// empty texts to pin down the fallbacks: a "viewer" team role lowers any grant to "viewer", while
// "editor" lowers only "admin", so "owner" passes through it unchanged.
TEST(RoleCapTest, TeamCapTable) {
  struct Case {
    const char* grant;
    const char* teamRole;
    const char* want;
  } cases[] = {
      {"admin", "admin", "admin"},     {"editor", "admin", "editor"},
      {"viewer", "admin", "viewer"},   {"admin", "editor", "editor"},
      {"editor", "editor", "editor"},  {"viewer", "editor", "viewer"},
      {"admin", "viewer", "viewer"},   {"editor", "viewer", "viewer"},
      {"viewer", "viewer", "viewer"},  {"owner", "viewer", "viewer"},
      {"owner", "editor", "owner"},    {"admin", "owner", "admin"},
      {"admin", "", "admin"},          {"", "viewer", "viewer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CapTeamGrant(c.grant, c.teamRole), c.want) << c.grant << " via " << c.teamRole;
  }
}

// For the three known roles the higher one wins whichever comes first. Unknown texts have no rank,
// so order matters there: "viewer" then "owner" gives "owner", but "owner" then "viewer" gives
// "viewer".
TEST(RoleFoldTest, StepTable) {
  struct Case {
    const char* result;
    const char* row;
    const char* want;
  } cases[] = {
      {"", "viewer", "viewer"},        {"", "editor", "editor"},
      {"", "admin", "admin"},          {"viewer", "viewer", "viewer"},
      {"viewer", "editor", "editor"},  {"viewer", "admin", "admin"},
      {"viewer", "owner", "owner"},    {"editor", "viewer", "editor"},
      {"editor", "owner", "editor"},   {"editor", "admin", "admin"},
      {"admin", "viewer", "admin"},    {"admin", "editor", "admin"},
      {"owner", "viewer", "viewer"},   {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FoldRole(c.result, c.row), c.want) << c.result << " then " << c.row;
  }
}

// In the last case the rows are capped to "viewer", "editor" and "viewer", so the fold goes from
// empty to "viewer", then "editor", and stays there. The "admin" grant does not win because that
// team knows the caller only as a viewer.
TEST(RoleFoldTest, AccessRowsTable) {
  using Rows = std::vector<AccessRow>;
  struct Case {
    const char* what;
    // A missing team role marks a row that is folded without a cap, such as a direct grant.
    Rows rows;
    const char* want;
  } cases[] = {
      {"no rows", {}, ""},
      {"direct grant is never capped", {{"admin", std::nullopt}}, "admin"},
      {"team editor caps admin", {{"admin", "editor"}}, "editor"},
      {"team viewer caps editor", {{"editor", "viewer"}}, "viewer"},
      {"direct viewer, then team admin grant as team editor",
       {{"viewer", std::nullopt}, {"admin", "editor"}}, "editor"},
      {"team admin grant as team editor, then direct viewer",
       {{"admin", "editor"}, {"viewer", std::nullopt}}, "editor"},
      {"admin first ends the fold", {{"admin", std::nullopt}, {"viewer", "viewer"}}, "admin"},
      {"highest of several paths", {{"viewer", "viewer"}, {"editor", "admin"}, {"admin", "viewer"}},
       "editor"},
  };
  for (const auto& c : cases) EXPECT_EQ(FoldAccessRows(c.rows), c.want) << c.what;
}

// The action is compared exactly, so "Delete" with a capital counts as a role change and removes
// nothing. An empty id gives a new entry whatever the action says.
TEST(RoleChildListTest, ClassifyTable) {
  struct Case {
    const char* id;
    const char* action;
    ChildChange want;
  } cases[] = {
      {"", "", ChildChange::kNew},
      {"", "delete", ChildChange::kNew},
      {"abc", "delete", ChildChange::kRemove},
      {"abc", "", ChildChange::kRoleChange},
      {"abc", "update", ChildChange::kRoleChange},
      {"abc", "Delete", ChildChange::kRoleChange},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyChild(c.id, c.action), c.want) << c.id << "/" << c.action;
  }
}

}  // namespace
}  // namespace tessarine::domain
