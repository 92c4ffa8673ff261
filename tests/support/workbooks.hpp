// Workbooks, teams and access grants made through the API by the signed-in users of the
// Workspace fixture: the one way the service suites set them up (each call fails the test
// when the service refuses it).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "service/workspace_fixture.hpp"

namespace tessarine::testing {

inline const std::string kWorkbookPath = "/view/api/workbook";
inline const std::string kTeamPath = "/view/api/team";

// The "data" of a workbook `a` creates, named `name` and described "about <name>".
inline JsonValue CreateWorkbook(Actor& a, const std::string& name) {
  return Data(a.Post(kWorkbookPath + "/create", {{"name", name}, {"description", "about " + name}}));
}
// The id of a workbook `a` creates (as CreateWorkbook).
inline std::string CreateWorkbookId(Actor& a, const std::string& name) {
  return CreateWorkbook(a, name)["id"];
}

// An entry of a workbook's access list for a user or a team (the edit protocol's new entry).
inline JsonValue UserGrant(const Actor& to, const std::string& role) {
  return {{"user", to.id()}, {"role", role}};
}
inline JsonValue TeamGrant(const std::string& teamId, const std::string& role) {
  return {{"team", teamId}, {"role", role}};
}

// Applies `entry` to the access list of workbook `wb` through `admin`'s update.
inline void Grant(Actor& admin, const std::string& wb, const JsonValue& entry) {
  Data(admin.Post(kWorkbookPath + "/update", {{"id", wb}, {"acl", JsonValue::array({entry})}}));
}
// Grants `role` on workbook `wb` to the user `to`.
inline void Grant(Actor& admin, const std::string& wb, const Actor& to, const std::string& role) {
  Grant(admin, wb, UserGrant(to, role));
}

// The id of a team `manager` (a system manager) creates, described `description`, with
// `members` added in the given team roles.
inline std::string CreateTeam(Actor& manager, const std::string& name,
                              const std::vector<std::pair<const Actor*, std::string>>& members = {},
                              const std::string& description = "d") {
  auto team = Data(manager.Post(kTeamPath + "/create", {{"name", name}, {"description", description}}));
  std::string id = team["id"];
  if (!members.empty()) {
    JsonValue list = JsonValue::array();
    for (const auto& [a, role] : members) list.push_back({{"member", a->id()}, {"role", role}});
    Data(manager.Post(kTeamPath + "/update", {{"id", id}, {"members", list}}));
  }
  return id;
}

}  // namespace tessarine::testing
