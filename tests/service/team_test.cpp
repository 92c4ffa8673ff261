// Teams over HTTP: creation, the member-list protocol and its rollbacks, management rights,
// lists, list of values, members.
//
// Case groups: TeamCreateTest*, TeamUpdateTest*, TeamListTest*.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"
#include "support/workbooks.hpp"

namespace tessarine::testing {
namespace {

TESSARINE_SUITE_ON_BOTH_ENGINES(TeamCreateTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(TeamListTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(TeamUpdateTest);

// A std::string rather than a character array, so that kApi + "/create" joins the two parts into a
// path.
const std::string kApi = "/view/api/team";

// A team created by `admin` (a system manager) with the given members added as `role`.
std::string makeTeam(Actor& admin, const std::string& name,
                     const std::vector<std::pair<const Actor*, std::string>>& members = {}) {
  return CreateTeam(admin, name, members, "d " + name);
}

// Every membership of a team as "member:role:version", sorted.
std::vector<std::string> memberRows(Workspace& ws, const std::string& teamId) {
  // The order comes from the query, by member id, so a test that expects several rows has to sort
  // its own list before comparing.
  std::vector<std::string> out;
  for (auto& r : ws.Rows("SELECT member_id, role, version FROM team_member WHERE team_id = ? "
                         "ORDER BY member_id",
                         {teamId})) {
    out.push_back(r[0] + ":" + r[1] + ":" + r[2]);
  }
  return out;
}

// The id of the membership row, not of the user. An update names an existing member by this id and
// a new one by the user's id under "member".
std::string memberId(Workspace& ws, const std::string& teamId, const std::string& userId) {
  return ws.Text("SELECT id FROM team_member WHERE team_id = ? AND member_id = ?",
                 {teamId, userId});
}

TEST(TeamCreateTest, CreatorBecomesAdminMember) {
  Workspace ws;
  Actor m = ws.NewUser("mia", "manager");
  auto team = Data(m.Post(kApi + "/create", {{"name", "Sales"}, {"description", "The sales team"}}));
  EXPECT_EQ(team["id"].get<std::string>().size(), 32u);
  EXPECT_EQ(team["version"], 1);
  EXPECT_EQ(team["name"], "Sales");
  EXPECT_EQ(team["isActive"], true);
  EXPECT_EQ(team["role"], "admin");
  EXPECT_EQ(team["createdBy"], m.id());
  ASSERT_EQ(team["members"].size(), 1u);
  EXPECT_EQ(team["members"][0]["member"], m.id());
  EXPECT_EQ(team["members"][0]["team"], team["id"]);
  EXPECT_EQ(team["members"][0]["role"], "admin");
  EXPECT_EQ(team["members"][0]["name"], "mia");
  // The reply alone could name a member that was never stored, so the table is read too: one row,
  // role admin, at version 1.
  EXPECT_EQ(memberRows(ws, team["id"]), std::vector<std::string>{m.id() + ":admin:1"});
  EXPECT_EQ(ws.Text("SELECT is_active FROM team WHERE id = ?", {team["id"].get<std::string>()}),
            "1");
}

// A missing field and a field of the wrong kind get different codes: no description is
// required_field, while the number 5 as a name is invalid_input.
TEST(TeamCreateTest, RefusalsWriteNothing) {
  Workspace ws;
  Actor m = ws.NewUser("mia", "manager");
  Actor e = ws.NewUser("eve", "editor");
  auto onlyName = m.Post(kApi + "/create", {{"name", "Sales"}});
  EXPECT_EQ(Code(onlyName), "required_field");
  EXPECT_EQ(MessageText(onlyName), "Field description is required");
  EXPECT_EQ(Code(m.Post(kApi + "/create", {{"description", "x"}})), "required_field");
  EXPECT_EQ(Code(m.Post(kApi + "/create", {{"name", 5}, {"description", "x"}})), "invalid_input");
  // Both fields are present and well formed, so it is eve's system role, editor, that is refused.
  // The status is 400, not 403.
  auto guarded = e.Post(kApi + "/create", {{"name", "A"}, {"description", "B"}});
  EXPECT_EQ(guarded.status, 400);
  EXPECT_EQ(MessageText(guarded), "You do not have permission to access this functionality.");
  // No team is created before the refused requests, so any row at all would be left over from one
  // of them.
  EXPECT_EQ(ws.Count("SELECT count(*) FROM team"), 0);
  EXPECT_EQ(ws.Count("SELECT count(*) FROM team_member"), 0);
}

// One update carries all three kinds of member entry: a membership id with a role changes that
// role, a membership id with sys_action "delete" removes the row, and an entry with "member" and
// no id adds a user.
TEST(TeamUpdateTest, MemberListProtocol) {
  Workspace ws;
  Actor m = ws.NewUser("mia", "manager");
  Actor a = ws.NewUser("ann", "editor");
  Actor b = ws.NewUser("bob", "viewer");
  Actor c = ws.NewUser("cal", "editor");
  std::string team = makeTeam(m, "Sales", {{&a, "viewer"}, {&b, "editor"}});
  std::string aRow = memberId(ws, team, a.id());
  std::string bRow = memberId(ws, team, b.id());

  auto r = Data(m.Post(kApi + "/update",
                       {{"id", team},
                        {"name", "Sales EU"},
                        {"members",
                         {{{"id", aRow}, {"role", "admin"}},
                          {{"id", bRow}, {"sys_action", "delete"}},
                          {{"member", c.id()}, {"role", "viewer"}, {"sys_index", 2}}}}}));
  EXPECT_EQ(r["name"], "Sales EU");
  // The team moves from version 1 to 2 once, although the request changes its name and three
  // memberships. Each membership has a version of its own: the changed row reaches 2 and the added
  // one starts at 1.
  EXPECT_EQ(r["version"], 2);
  EXPECT_FALSE(r.contains("role")) << "the caller's own role did not change";
  // The reply keeps the entries in the order they were sent, the deleted one included, so three
  // come back. Mia's own membership was not in the request and is not in the reply.
  ASSERT_EQ(r["members"].size(), 3u);
  EXPECT_EQ(r["members"][0]["id"], aRow);
  EXPECT_EQ(r["members"][0]["role"], "admin");
  EXPECT_EQ(r["members"][0]["version"], 2);
  EXPECT_EQ(r["members"][1]["sys_action"], "delete");
  EXPECT_EQ(r["members"][2]["member"], c.id());
  EXPECT_EQ(r["members"][2]["team"], team);
  EXPECT_EQ(r["members"][2]["version"], 1);
  EXPECT_EQ(r["members"][2]["id"].get<std::string>().size(), 32u);

  // Bob's row is gone and mia's is still at version 1. The user ids decide the order and are not
  // known in advance, hence the sort.
  std::vector<std::string> want{a.id() + ":admin:2", c.id() + ":viewer:1", m.id() + ":admin:1"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(memberRows(ws, team), want);

  // An empty role and an unchanged one change nothing; an update without members still
  // answers the stored team.
  Data(m.Post(kApi + "/update", {{"id", team}, {"members", {{{"id", aRow}, {"role", ""}}}}}));
  Data(m.Post(kApi + "/update", {{"id", team}, {"members", {{{"id", aRow}, {"role", "admin"}}}}}));
  auto same = Data(m.Post(kApi + "/update", {{"id", team}}));
  // Still 2, so neither of the two updates without effect raised the version.
  EXPECT_EQ(same["version"], 2);
  EXPECT_FALSE(same.contains("members"));
  EXPECT_EQ(memberRows(ws, team), want);
}

// Each refused member list is sent together with a new name and isActive false, and afterwards
// both the team row and its memberships must be as they were.
TEST(TeamUpdateTest, RefusalsRollEverythingBack) {
  Workspace ws;
  Actor m = ws.NewUser("mia", "manager");
  Actor a = ws.NewUser("ann", "editor");
  Actor b = ws.NewUser("bob", "editor");
  std::string team = makeTeam(m, "Sales", {{&a, "editor"}, {&b, "viewer"}});
  Actor other = ws.NewUser("oli", "manager");
  std::string otherTeam = makeTeam(other, "Other");
  std::string mRow = memberId(ws, team, m.id());
  std::string aRow = memberId(ws, team, a.id());
  std::string bRow = memberId(ws, team, b.id());
  auto before = memberRows(ws, team);
  auto teamRow = ws.Rows("SELECT name, version, is_active FROM team WHERE id = ?", {team});

  // Where a list has several entries, acceptable ones stand before the refused one, so there is
  // earlier work to undo. In "add an existing member", bob's removal and ann's change to viewer
  // come first, then ann is added again; bob must still be a member and ann still an editor. A
  // null message means that only the code is compared.
  struct Case {
    const char* what;
    JsonValue members;
    const char* code;
    const char* message;
  } cases[] = {
      {"remove the last admin", {{{"id", mRow}, {"sys_action", "delete"}}}, "team_needs_admin",
       "Atleast one user should be the admin of the team"},
      {"demote the last admin", {{{"id", mRow}, {"role", "editor"}}}, "team_needs_admin", nullptr},
      {"add an existing member",
       {{{"id", bRow}, {"sys_action", "delete"}},
        {{"id", aRow}, {"role", "viewer"}},
        {{"member", a.id()}, {"role", "viewer"}}},
       "team_member_unique", "Users cannot be added to the team more than once"},
      {"add one user twice",
       {{{"member", other.id()}, {"role", "viewer"}}, {{"member", other.id()}, {"role", "editor"}}},
       "team_member_unique", nullptr},
      {"role change of a stranger's membership",
       {{{"id", aRow}, {"role", "viewer"}}, {{"id", memberId(ws, otherTeam, other.id())}, {"role", "viewer"}}},
       "invalid_request", "Invalid request (Non existing data)"},
      {"new entry without member", {{{"id", aRow}, {"role", "admin"}}, {{"role", "viewer"}}},
       "required_field", "Field member is required"},
      {"wrong kind of role", {{{"member", other.id()}, {"role", 3}}}, "invalid_input", nullptr},
  };
  // The cases share one team and one snapshot, so a change that slipped through would also fail
  // the cases after it.
  for (const auto& k : cases) {
    auto r = m.Post(kApi + "/update",
                    {{"id", team}, {"name", "Renamed"}, {"isActive", false}, {"members", k.members}});
    EXPECT_EQ(Code(r), k.code) << k.what;
    if (k.message) EXPECT_EQ(MessageText(r), k.message) << k.what;
    EXPECT_EQ(memberRows(ws, team), before) << k.what;
    EXPECT_EQ(ws.Rows("SELECT name, version, is_active FROM team WHERE id = ?", {team}), teamRow)
        << k.what;
  }
  // Removing another team's membership by id deletes nothing there.
  Data(m.Post(kApi + "/update",
              {{"id", team},
               {"members", {{{"id", memberId(ws, otherTeam, other.id())}, {"sys_action", "delete"}}}}}));
  // Oli, who created the other team, is its only member, so one row means nothing was lost. The
  // same foreign id with a role instead of a delete is refused in the table above.
  EXPECT_EQ(memberRows(ws, otherTeam).size(), 1u);
}

// The right to manage comes from the role inside the team: sam is an admin of the system but only
// an editor in Sales, and is refused.
TEST(TeamUpdateTest, WhoMayManage) {
  Workspace ws;
  Actor m = ws.NewUser("mia", "manager");
  Actor sys = ws.NewUser("sam", "admin");
  Actor ed = ws.NewUser("eve", "editor");
  std::string team = makeTeam(m, "Sales", {{&sys, "editor"}});
  auto notAdmin = sys.Post(kApi + "/update", {{"id", team}, {"name", "X"}});
  EXPECT_EQ(Code(notAdmin), "team_not_admin");
  EXPECT_EQ(MessageText(notAdmin), "Only admins of a team can manage it");
  EXPECT_EQ(Code(m.Post(kApi + "/update", {{"name", "X"}})), "invalid_input");
  EXPECT_EQ(MessageText(m.Post(kApi + "/update", {{"name", "X"}})),
            "Invalid input (team id is not present)");
  // An id of the usual length that belongs to no team gets the same code as a team the caller does
  // not manage, so the reply does not tell the two apart.
  EXPECT_EQ(Code(m.Post(kApi + "/update", {{"id", std::string(32, 'f')}})), "team_not_admin");
  EXPECT_EQ(ed.Post(kApi + "/update", {{"id", team}}).status, 400);
  EXPECT_EQ(ws.Text("SELECT name FROM team WHERE id = ?", {team}), "Sales");
}

TEST(TeamUpdateTest, OwnRoleChangeComesBack) {
  Workspace ws;
  Actor m = ws.NewUser("mia", "manager");
  Actor a = ws.NewUser("ann", "manager");
  // Ann is a second admin of the team. Without her, mia's step down to viewer would be refused
  // with team_needs_admin.
  std::string team = makeTeam(m, "Sales", {{&a, "admin"}});
  auto r = Data(m.Post(kApi + "/update",
                       {{"id", team}, {"members", {{{"id", memberId(ws, team, m.id())}, {"role", "viewer"}}}}}));
  EXPECT_EQ(r["role"], "viewer");
  // The new role counts from the next request on: mia is still a manager in the system but can no
  // longer change this team.
  EXPECT_EQ(Code(m.Post(kApi + "/update", {{"id", team}, {"name", "Mine"}})), "team_not_admin");
  auto byOther = Data(a.Post(kApi + "/update", {{"id", team}, {"name", "Ours"}}));
  // Ann is an admin here, yet the reply has no role, because it is given only when the update
  // changed the caller's own.
  EXPECT_FALSE(byOther.contains("role"));
  EXPECT_EQ(byOther["name"], "Ours");
}

// Three views of the same two teams: mia is admin of both, vic is a member of both and xan belongs
// to neither. Beta is made inactive before anything is listed.
TEST(TeamListTest, ListsLovMembersAndOneTeam) {
  Workspace ws;
  Actor m = ws.NewUser("mia", "manager");
  Actor v = ws.NewUser("vic", "viewer");
  Actor x = ws.NewUser("xan", "editor");
  std::string active = makeTeam(m, "Alpha", {{&v, "viewer"}});
  std::string hidden = makeTeam(m, "Beta", {{&v, "editor"}});
  Data(m.Post(kApi + "/update", {{"id", hidden}, {"isActive", false}}));

  // Keyed by id so that the checks do not depend on the order of the list.
  auto byId = [](const JsonValue& list) {
    std::map<std::string, JsonValue> out;
    for (const auto& t : list) out[t["id"]] = t;
    return out;
  };
  auto mine = byId(Data(m.Get(kApi + "/list")));
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[hidden]["role"], "admin");
  EXPECT_EQ(mine[hidden]["isActive"], false);
  EXPECT_EQ(mine[active]["version"], 0) << "list records carry only the selected columns";
  auto vics = byId(Data(v.Get(kApi + "/list")));
  // Vic is an editor in Beta, but the inactive team is missing from his list while mia, its admin,
  // still gets it.
  ASSERT_EQ(vics.size(), 1u);
  EXPECT_EQ(vics[active]["role"], "viewer");
  auto xans = byId(Data(x.Get(kApi + "/list")));
  ASSERT_EQ(xans.size(), 1u);
  // An active team is listed for someone outside it as well, without a role since xan has none
  // there.
  EXPECT_FALSE(xans[active].contains("role"));

  // Unlike the list, the list of values gives xan the inactive Beta too. An empty q filters
  // nothing, and "Be" leaves only Beta.
  EXPECT_EQ(Data(x.Get(kApi + "/lov")).size(), 2u);
  EXPECT_EQ(Data(x.Get(kApi + "/lov?q=")).size(), 2u);
  auto lov = Data(x.Get(kApi + "/lov?q=Be"));
  ASSERT_EQ(lov.size(), 1u);
  // The whole record is compared, so a field beyond id and name would fail here.
  EXPECT_EQ(lov[0], (JsonValue{{"id", hidden}, {"name", "Beta"}}));

  // Xan is not in the team and can still read its members.
  auto members = Data(x.Get(kApi + "/" + active + "/member/list"));
  ASSERT_EQ(members.size(), 2u);
  for (const auto& mem : members) {
    EXPECT_TRUE(mem["name"] == "mia" || mem["name"] == "vic");
    EXPECT_TRUE(mem.contains("member"));
    EXPECT_EQ(mem["version"], 1);
  }
  auto one = Data(x.Get(kApi + "/" + active));
  EXPECT_EQ(one["name"], "Alpha");
  EXPECT_FALSE(one.contains("members"));
  EXPECT_FALSE(one.contains("role"));
  // A trailing slash reaches the same record.
  EXPECT_EQ(Data(x.Get(kApi + "/" + active + "/")), one);
  auto missing = x.Get(kApi + "/" + std::string(32, '0'));
  // An unknown id is answered with 400 and a message, not with 404.
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(MessageText(missing), "record not found");
}

}  // namespace
}  // namespace tessarine::testing
