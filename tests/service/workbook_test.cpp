// Workbooks over HTTP: creation, effective roles from direct and team grants (the team-cap
// table), the access-list protocol and its rollbacks, lists, access checks, deletion.
//
// Case groups: WorkbookCreateTest*, WorkbookRoleTest*, WorkbookUpdateTest*,
// WorkbookListTest*, WorkbookDeleteTest*.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"
#include "support/workbooks.hpp"

namespace tessarine::testing {
namespace {

// Exercises the workbook endpoints with several signed-in actors and compares the answers with the
// rows in the database. A usual test has an owner create a workbook, which gives the owner an
// admin grant, then posts an access list to the update route and looks at the result through
// another actor's reads and lists. Teams are made by a manager, and a person's role through a team
// depends on both the team's grant and the person's role in that team. Grant ids taken from one
// answer feed the next request, so the steps within a test must keep their order. grantRows gives
// a comparable picture of the stored grants, versions included, which shows that a refused update
// changed nothing.
TESSARINE_SUITE_ON_BOTH_ENGINES(WorkbookCreateTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(WorkbookDeleteTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(WorkbookListTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(WorkbookRoleTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(WorkbookUpdateTest);

const std::string kWb = "/view/api/workbook";
const std::string kTeam = "/view/api/team";

// Every grant of a workbook as "user|team:role:version", sorted.
std::vector<std::string> grantRows(Workspace& ws, const std::string& wbId) {
  std::vector<std::string> out;
  // coalesce picks the user id when there is one and the team id otherwise, so a row shows its
  // holder without saying which kind it is.
  for (auto& r : ws.Rows("SELECT coalesce(user_id, team_id), role, version FROM workbook_access "
                         "WHERE workbook_id = ?",
                         {wbId})) {
    out.push_back(r[0] + ":" + r[1] + ":" + r[2]);
  }
  // The query asks for no order, and rows may come back differently from one engine to another;
  // sorting makes whole lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WorkbookCreateTest, ContentRowAndAdminGrant) {
  Workspace ws;
  Actor e = ws.NewUser("eve", "editor");
  auto wb = CreateWorkbook(e, "Revenue");
  std::string id = wb["id"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(wb["version"], 1);
  EXPECT_EQ(wb["isActive"], true);
  EXPECT_TRUE(wb["lockedBy"].is_null());
  // Creation answers with the grant list but no separate "role", unlike an update that carries an
  // acl.
  EXPECT_FALSE(wb.contains("role"));
  ASSERT_EQ(wb["acl"].size(), 1u);
  EXPECT_EQ(wb["acl"][0]["user"], e.id());
  EXPECT_EQ(wb["acl"][0]["role"], "admin");
  EXPECT_EQ(wb["acl"][0]["userName"], "eve");
  EXPECT_EQ(wb["acl"][0]["workbook_id"], id);
  auto content = ws.Rows("SELECT id, workbook_id, content, version FROM workbook_content");
  ASSERT_EQ(content.size(), 1u);
  // Rows are compared as text, so the version is "1" here while the JSON answer above has the
  // number 1.
  EXPECT_EQ(content[0], (std::vector<std::string>{wb["contentId"], id, "{}", "1"}));
  EXPECT_EQ(grantRows(ws, id), std::vector<std::string>{e.id() + ":admin:1"});

  Actor v = ws.NewUser("vic", "viewer");
  // The body is complete, so what gets this request refused is the account's viewer role.
  EXPECT_EQ(v.Post(kWb + "/create", {{"name", "N"}, {"description", "D"}}).status, 400);
  EXPECT_EQ(MessageText(e.Post(kWb + "/create", {{"name", "N"}})), "Field description is required");
  EXPECT_EQ(Code(e.Post(kWb + "/create", {{"description", "D"}})), "required_field");
  // acl must be a list; a plain string is refused even though name and description are valid.
  EXPECT_EQ(Code(e.Post(kWb + "/create", {{"name", "N"}, {"description", "D"}, {"acl", "x"}})),
            "invalid_input");
  // Still the one workbook from the start: none of the refused requests left a workbook or a
  // content row.
  EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook"), 1);
  EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook_content"), 1);
}

// The effective role of a member through direct and team grants, one case a workbook.
TEST(WorkbookRoleTest, TeamCapTable) {
  Workspace ws;
  Actor owner = ws.NewUser("own", "editor");
  Actor mgr = ws.NewUser("mgr", "manager");
  // u's account role is editor in all the cases, so only the grants and the team role vary.
  Actor u = ws.NewUser("usr", "editor");

  // One entry of the access list. For a team entry, `to` is the role u gets in a new team made for
  // that grant, not the team's name.
  struct Grant {
    const char* to;    // "user", or a team role of u ("admin", "editor", "viewer", "owner")
    const char* role;  // the grant's workbook role
    bool inactive = false;
  };
  // A team path gives the lower of the grant's role and the member's team role, and the highest
  // path wins. With a direct viewer grant and an admin grant to a team where u is editor, the team
  // path gives editor, which beats viewer. Reading and listing have separate expectations because
  // they differ for the team role "owner": reading is refused, while the list shows the grant's
  // admin.
  struct Case {
    const char* what;
    std::vector<Grant> grants;
    const char* want;      // GET role; "" = no access
    const char* wantList;  // role in list/my; "" = not listed
  } cases[] = {
      {"direct viewer", {{"user", "viewer"}}, "viewer", "viewer"},
      {"direct editor", {{"user", "editor"}}, "editor", "editor"},
      {"direct admin", {{"user", "admin"}}, "admin", "admin"},
      {"admin grant, team admin", {{"admin", "admin"}}, "admin", "admin"},
      {"admin grant, team editor", {{"editor", "admin"}}, "editor", "editor"},
      {"admin grant, team viewer", {{"viewer", "admin"}}, "viewer", "viewer"},
      {"editor grant, team admin", {{"admin", "editor"}}, "editor", "editor"},
      {"editor grant, team editor", {{"editor", "editor"}}, "editor", "editor"},
      {"editor grant, team viewer", {{"viewer", "editor"}}, "viewer", "viewer"},
      {"viewer grant, team admin", {{"admin", "viewer"}}, "viewer", "viewer"},
      {"viewer grant, team viewer", {{"viewer", "viewer"}}, "viewer", "viewer"},
      {"inactive team", {{"admin", "admin", true}}, "", ""},
      {"team role outside the vocabulary", {{"owner", "admin"}}, "", "admin"},
      {"direct viewer and team admin grant as team editor",
       {{"user", "viewer"}, {"editor", "admin"}},
       "editor",
       "editor"},
      {"team viewer path and direct admin",
       {{"viewer", "admin"}, {"user", "admin"}},
       "admin",
       "admin"},
      {"two teams: viewer path and admin path",
       {{"viewer", "admin"}, {"admin", "admin"}},
       "admin",
       "admin"},
  };
  // Counts up for each team as well as each case, so no name comes twice. The first team case is
  // wb3 with team t3, and the case after it starts at wb5.
  int n = 0;
  for (const auto& k : cases) {
    auto wb = CreateWorkbook(owner, "wb" + std::to_string(n));
    std::string wbId = wb["id"];
    JsonValue acl = JsonValue::array();
    for (const auto& g : k.grants) {
      if (std::string(g.to) == "user") {
        acl.push_back({{"user", u.id()}, {"role", g.role}});
        continue;
      }
      std::string team = CreateTeam(mgr, "t" + std::to_string(n++), {{&u, g.to}});
      // The team is switched off after u has joined and before the grant is made, so membership
      // and grant both exist and only the inactive flag blocks access.
      if (g.inactive) Data(mgr.Post(kTeam + "/update", {{"id", team}, {"isActive", false}}));
      acl.push_back({{"team", team}, {"role", g.role}});
    }
    // The list adds to what is stored: the owner's own admin grant is not named and stays in
    // place.
    Data(owner.Post(kWb + "/update", {{"id", wbId}, {"acl", acl}}));

    auto got = u.Get(kWb + "/" + wbId);
    if (std::string(k.want).empty()) {
      EXPECT_EQ(Code(got), "workbook_not_viewer") << k.what;
    } else {
      EXPECT_EQ(Data(got)["role"], k.want) << k.what;
    }
    // Remains empty when the workbook is not found, which matches the "" used in the table for
    // "not listed".
    std::string listed;
    int times = 0;
    for (const auto& item : Data(u.Get(kWb + "/list/my"))) {
      if (item["id"] == wbId) {
        listed = item["role"];
        ++times;
      }
    }
    EXPECT_EQ(listed, k.wantList) << k.what;
    // At most one, not exactly one, because the inactive team's workbook is rightly absent. Two
    // paths to a workbook must still give a single entry.
    EXPECT_LE(times, 1) << k.what << ": listed once";
    ++n;
  }
}

// A list long enough to outgrow the fold's first table: each workbook is listed once, with
// its direct and team grants folded.
TEST(WorkbookListTest, LongListFoldsEachWorkbookOnce) {
  Workspace ws;
  Actor owner = ws.NewUser("own", "editor");
  Actor mgr = ws.NewUser("mgr", "manager");
  Actor u = ws.NewUser("usr", "editor");
  std::string team = CreateTeam(mgr, "t", {{&u, "editor"}});
  constexpr int kWorkbooks = 200;
  std::map<std::string, std::string> want;  // id -> role in u's list
  for (int i = 0; i < kWorkbooks; ++i) {
    std::string id = CreateWorkbook(owner, "wb" + std::to_string(i))["id"];
    JsonValue acl = JsonValue::array();
    // Workbooks whose number divides by 7 get no team grant, so their role comes from the direct
    // grant alone.
    if (i % 7 != 0) acl.push_back({{"team", team}, {"role", "admin"}});  // capped to editor
    // The i % 7 test in the second branch gives a direct grant to those without a team one, so no
    // list is empty and all 200 workbooks are expected. For example, 0 gets direct admin only, 7
    // direct viewer only, 3 the team grant plus viewer, and 1 the team grant only.
    if (i % 5 == 0) {
      acl.push_back({{"user", u.id()}, {"role", "admin"}});
    } else if (i % 3 == 0 || i % 7 == 0) {
      acl.push_back({{"user", u.id()}, {"role", "viewer"}});
    }
    Data(owner.Post(kWb + "/update", {{"id", id}, {"acl", acl}}));
    // The order of the tests matters. 35 divides by both 5 and 7 and is admin, so 5 is asked
    // first. 3 has a direct viewer grant but is editor, because the team path is higher.
    want[id] = i % 5 == 0 ? "admin" : i % 7 == 0 ? "viewer" : "editor";
  }
  std::map<std::string, std::string> got;
  for (const auto& item : Data(u.Get(kWb + "/list/my"))) {
    // emplace reports false for an id already present, which catches a workbook listed twice; the
    // map alone would hide it.
    EXPECT_TRUE(got.emplace(item["id"], item["role"]).second) << "listed twice: " << item["id"];
  }
  // Comparing whole maps catches missing workbooks, extra ones and wrong roles together.
  EXPECT_EQ(got, want);
}

TEST(WorkbookRoleTest, SystemViewerRefusedOnEditPaths) {
  Workspace ws;
  Actor owner = ws.NewUser("own", "editor");
  Actor v = ws.NewUser("vic", "viewer");
  auto wb = CreateWorkbook(owner, "Shared");
  std::string id = wb["id"];
  // The extra braces matter: the inner pairs form one JSON object, and the pair of braces around
  // it makes a list holding that object. vic now has the highest workbook role on a viewer
  // account.
  Data(owner.Post(kWb + "/update", {{"id", id}, {"acl", {{{"user", v.id()}, {"role", "admin"}}}}}));

  // Reading goes by the workbook role, so the viewer account sees itself as admin and can load the
  // content.
  EXPECT_EQ(Data(v.Get(kWb + "/" + id))["role"], "admin");
  Data(v.Get(kWb + "/" + id + "/content"));
  auto del = v.Delete(kWb + "/" + id);
  EXPECT_EQ(Code(del), "workbook_sys_permission_error");
  EXPECT_EQ(MessageText(del), "Users with viewer role cannot edit a workbook");
  EXPECT_EQ(Code(v.Post(kWb + "/" + id + "/content", {{"content", {{"a", 1}}}})),
            "workbook_sys_permission_error");
  // Refused like the other edit paths although it is a GET, because locking a workbook belongs to
  // editing; the last check below confirms no lock was stored.
  EXPECT_EQ(Code(v.Get(kWb + "/" + id + "/lock")), "workbook_sys_permission_error");
  // The update route answers with a general permission message instead of the workbook one used by
  // the other edit paths.
  EXPECT_EQ(MessageText(v.Post(kWb + "/update", {{"id", id}, {"name", "x"}})),
            "You do not have permission to access this functionality.");
  // The replies alone would not show a change made before the refusal, so the row, the content and
  // the lock are read back.
  EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook WHERE id = ?", {id}), 1);
  EXPECT_EQ(ws.Text("SELECT content FROM workbook_content"), "{}");
  EXPECT_EQ(ws.Text("SELECT locked_by_id FROM workbook"), "NULL");
}

TEST(WorkbookUpdateTest, AccessListProtocol) {
  Workspace ws;
  Actor owner = ws.NewUser("own", "editor");
  Actor mgr = ws.NewUser("mgr", "manager");
  Actor a = ws.NewUser("ann", "editor");
  Actor b = ws.NewUser("bob", "editor");
  std::string team = CreateTeam(mgr, "Team", {{&a, "editor"}});
  auto wb = CreateWorkbook(owner, "Plan");
  std::string id = wb["id"];
  std::string ownerGrant = wb["acl"][0]["id"];
  // A grant naming both a user and a team is refused, and nothing of the update is kept.
  EXPECT_EQ(MessageText(owner.Post(
                kWb + "/update",
                {{"id", id},
                 {"description", "new text"},
                 {"acl", {{{"user", b.id()}, {"team", team}, {"role", "viewer"}}}}})),
            "Invalid input (acl)");
  // Just the owner's grant from creation; bob's was not added.
  EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook_access WHERE workbook_id = ?", {id}), 1);

  // Entries without an id create grants, while entries with one change or delete an existing
  // grant, as the next update does.
  auto r = Data(
      owner.Post(kWb + "/update", {{"id", id},
                                   {"description", "new text"},
                                   {"acl",
                                    {{{"user", a.id()}, {"role", "viewer"}},
                                     {{"team", team}, {"role", "editor"}},
                                     {{"user", b.id()}, {"role", "viewer"}}}}}));
  EXPECT_EQ(r["description"], "new text");
  EXPECT_EQ(r["role"], "admin");
  // The answer holds the entries that were sent, in the same order. The owner's grant exists too
  // but was not sent, so there are three and not four.
  ASSERT_EQ(r["acl"].size(), 3u);
  EXPECT_EQ(r["acl"][1]["team"], team);
  EXPECT_EQ(r["acl"][1]["version"], 1);
  // Positions follow the request: ann was sent first and bob third.
  std::string aGrant = r["acl"][0]["id"];
  std::string bGrant = r["acl"][2]["id"];

  // Role change, removal and a new grant in one list.
  auto r2 = Data(owner.Post(kWb + "/update", {{"id", id},
                                              {"acl",
                                               {{{"id", aGrant}, {"role", "admin"}},
                                                {{"id", bGrant}, {"sys_action", "delete"}},
                                                {{"id", ownerGrant}, {"role", ""}}}}}));
  EXPECT_EQ(r2["acl"][0]["role"], "admin");
  // The role change raised ann's grant from version 1 to 2.
  EXPECT_EQ(r2["acl"][0]["version"], 2);
  // A deleted grant is still echoed in its place with its sys_action, so the answer is not the
  // list of grants that remain.
  EXPECT_EQ(r2["acl"][1]["sys_action"], "delete");
  // bob's grant is gone. The owner's was sent with an empty role, which changes nothing, so it
  // stays admin at version 1, as does the team's grant that was not mentioned.
  std::vector<std::string> want{a.id() + ":admin:2", owner.id() + ":admin:1", team + ":editor:1"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(grantRows(ws, id), want);

  // Without acl: neither role nor acl in the answer; an empty acl gives the role only.
  auto plain = Data(owner.Post(kWb + "/update", {{"id", id}, {"name", "Plan B"}}));
  EXPECT_FALSE(plain.contains("role"));
  EXPECT_FALSE(plain.contains("acl"));
  auto empty = Data(owner.Post(kWb + "/update", {{"id", id}, {"acl", JsonValue::array()}}));
  EXPECT_EQ(empty["role"], "admin");

  // A workbook editor may change fields, not the list.
  Actor ed = ws.NewUser("edd", "editor");
  Data(owner.Post(kWb + "/update",
                  {{"id", id}, {"acl", {{{"user", ed.id()}, {"role", "editor"}}}}}));
  // Sending an acl takes workbook admin rights, whereas the change of name alone just below passes
  // with the editor role.
  EXPECT_EQ(Code(ed.Post(kWb + "/update",
                         {{"id", id}, {"acl", {{{"user", b.id()}, {"role", "viewer"}}}}})),
            "workbook_not_admin");
  EXPECT_EQ(Data(ed.Post(kWb + "/update", {{"id", id}, {"name", "By editor"}}))["name"],
            "By editor");
  // bob's grant was deleted earlier in this test, so he has no way to this workbook.
  EXPECT_EQ(Code(b.Post(kWb + "/update", {{"id", id}, {"name", "x"}})), "workbook_not_editor");
  // Without an id there is no workbook to look up, so the request is refused even for an owner.
  EXPECT_EQ(MessageText(owner.Post(kWb + "/update", {{"name", "x"}})),
            "Invalid input (workbook id is not present)");
}

TEST(WorkbookUpdateTest, RefusalsRollEverythingBack) {
  Workspace ws;
  Actor owner = ws.NewUser("own", "editor");
  Actor a = ws.NewUser("ann", "editor");
  auto wb = CreateWorkbook(owner, "Plan");
  std::string id = wb["id"];
  std::string ownerGrant = wb["acl"][0]["id"];
  // ann's own workbook supplies a grant id that exists but belongs elsewhere.
  auto other = CreateWorkbook(a, "Other");
  std::string foreignGrant = other["acl"][0]["id"];
  auto r = Data(
      owner.Post(kWb + "/update", {{"id", id}, {"acl", {{{"user", a.id()}, {"role", "viewer"}}}}}));
  std::string aGrant = r["acl"][0]["id"];
  // Both snapshots are taken after ann's viewer grant is in, so they show the state each refused
  // update must leave behind. The owner is the sole admin at this point.
  auto before = grantRows(ws, id);
  auto wbRow = ws.Rows("SELECT name, version, is_active FROM workbook WHERE id = ?", {id});

  // Two of the cases put a valid change of ann's grant ahead of the entry that fails, so they also
  // show that earlier entries of the same list are undone. A null message means that just the code
  // is compared.
  struct Case {
    const char* what;
    JsonValue acl;
    const char* code;
    const char* message;
  } cases[] = {
      {"remove the last admin",
       {{{"id", ownerGrant}, {"sys_action", "delete"}}},
       "workbook_needs_admin",
       "Atleast one user or team should be the admin of the workbook"},
      {"demote the last admin",
       {{{"id", ownerGrant}, {"role", "editor"}}},
       "workbook_needs_admin",
       nullptr},
      {"grant twice",
       {{{"id", aGrant}, {"role", "editor"}}, {{"user", a.id()}, {"role", "admin"}}},
       "access_member_unique",
       "Users and teams cannot be granted access to the workbook more than once"},
      {"role change of another workbook's grant",
       {{{"id", foreignGrant}, {"role", "viewer"}}},
       "invalid_request",
       "Invalid request (Non existing data)"},
      {"neither user nor team",
       {{{"id", aGrant}, {"role", "admin"}}, {{"role", "viewer"}}},
       "wb_acl_user_or_team",
       "User or team are required"},
      {"wrong kind of user",
       {{{"user", 12}, {"role", "viewer"}}},
       "invalid_input",
       "Invalid input (acl.user)"},
  };
  for (const auto& k : cases) {
    // Name and isActive would be acceptable by themselves. They are sent along so that a partly
    // kept update would show in the workbook's row.
    auto res = owner.Post(kWb + "/update",
                          {{"id", id}, {"name", "Renamed"}, {"isActive", false}, {"acl", k.acl}});
    EXPECT_EQ(Code(res), k.code) << k.what;
    if (k.message) EXPECT_EQ(MessageText(res), k.message) << k.what;
    EXPECT_EQ(grantRows(ws, id), before) << k.what;
    // Includes the version, so even a write that put the old values back under a new version would
    // be noticed.
    EXPECT_EQ(ws.Rows("SELECT name, version, is_active FROM workbook WHERE id = ?", {id}), wbRow)
        << k.what;
  }
  // Removing another workbook's grant by id deletes nothing there.
  Data(owner.Post(kWb + "/update",
                  {{"id", id}, {"acl", {{{"id", foreignGrant}, {"sys_action", "delete"}}}}}));
  EXPECT_EQ(grantRows(ws, other["id"]).size(), 1u);
}

TEST(WorkbookListTest, TeamListAndAclListNeedAccess) {
  Workspace ws;
  Actor owner = ws.NewUser("own", "editor");
  Actor mgr = ws.NewUser("mgr", "manager");
  // A viewer by account and in the team, which makes it visible below whether the listed role has
  // been capped.
  Actor member = ws.NewUser("mem", "viewer");
  Actor stranger = ws.NewUser("str", "editor");
  std::string team = CreateTeam(mgr, "Team", {{&member, "viewer"}});
  auto wb = CreateWorkbook(owner, "Plan");
  std::string id = wb["id"];
  Data(owner.Post(kWb + "/update", {{"id", id}, {"acl", {{{"team", team}, {"role", "editor"}}}}}));

  auto list = Data(member.Get(kWb + "/list/team/" + team));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  // Here the role is the one granted to the team, not capped by the member's own role: mem is a
  // viewer in it, yet the list says editor.
  EXPECT_EQ(list[0]["role"], "editor") << "the team's grant";
  // The manager who made the team can list its workbooks too, although the member list passed to
  // CreateTeam names only mem.
  EXPECT_EQ(Data(mgr.Get(kWb + "/list/team/" + team)).size(), 1u);
  auto refused = stranger.Get(kWb + "/list/team/" + team);
  EXPECT_EQ(Code(refused), "team_not_member");
  EXPECT_EQ(MessageText(refused), "Only members of a team can see its workbooks");

  auto acls = Data(member.Get(kWb + "/" + id + "/acl/list"));
  // The owner's grant from creation and the team's. A plain viewer of the workbook may see who
  // else has access.
  ASSERT_EQ(acls.size(), 2u);
  for (const auto& a : acls) {
    // A grant names either a team or a user, so the key that is present decides which display name
    // to expect.
    if (a.contains("team")) {
      EXPECT_EQ(a["teamName"], "Team");
    } else {
      EXPECT_EQ(a["userName"], "own");
    }
  }
  EXPECT_EQ(Code(stranger.Get(kWb + "/" + id + "/acl/list")), "workbook_not_viewer");
  // Someone without any grant gets an empty list here, not a refusal.
  EXPECT_EQ(Data(stranger.Get(kWb + "/list/my")).size(), 0u);

  auto mine = Data(owner.Get(kWb + "/list/my"));
  ASSERT_EQ(mine.size(), 1u);
  // Entries of one's own list also say which grant they come from: the grant's id, and its user or
  // team. TeamId is empty because the owner's grant is direct.
  EXPECT_EQ(mine[0]["AclId"], wb["acl"][0]["id"]);
  EXPECT_EQ(mine[0]["UserId"], owner.id());
  EXPECT_EQ(mine[0]["TeamId"], "");
  EXPECT_EQ(mine[0]["role"], "admin");
}

TEST(WorkbookDeleteTest, KeepsGrantsAndContent) {
  Workspace ws;
  Actor owner = ws.NewUser("own", "editor");
  Actor v = ws.NewUser("vic", "editor");
  auto wb = CreateWorkbook(owner, "Plan");
  std::string id = wb["id"];
  Data(
      owner.Post(kWb + "/update", {{"id", id}, {"acl", {{{"user", v.id()}, {"role", "viewer"}}}}}));
  // vic's account role is editor, so this refusal comes from the viewer grant on the workbook and
  // has a different code from the one given to viewer accounts.
  EXPECT_EQ(Code(v.Delete(kWb + "/" + id)), "workbook_not_editor");
  EXPECT_EQ(Data(owner.Delete(kWb + "/" + id)), (JsonValue{{"success", true}}));
  // Only the workbook's row goes. The two grants, the owner's and vic's, and the content row stay
  // under the old id.
  EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook"), 0);
  EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook_access WHERE workbook_id = ?", {id}), 2);
  EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook_content WHERE workbook_id = ?", {id}), 1);
  auto gone = owner.Get(kWb + "/" + id);
  // A deleted workbook is answered with 400 and a message, not with 404.
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(MessageText(gone), "record not found");
  // The owner's grant is still stored, so the list must leave out grants whose workbook no longer
  // exists.
  EXPECT_EQ(Data(owner.Get(kWb + "/list/my")).size(), 0u);
  EXPECT_EQ(MessageText(owner.Post(kWb + "/update", {{"id", id}, {"name", "x"}})),
            "record not found");
}

}  // namespace
}  // namespace tessarine::testing
