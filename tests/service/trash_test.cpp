// Documents that are not lost, over HTTP: a delete keeps everything restorable in the trash,
// who sees and restores what, the purge of what stayed too long (with the sweep that runs
// it), stale updates of workbooks and teams refused by their version, and duplicates.
//
// Case groups: WorkbookTrashTest*, WorkbookPurgeTest*, StaleUpdateTest*, WorkbookDuplicateTest*.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/trash_sweep.hpp"
#include "db/test_support.hpp"
#include "db/time.hpp"
#include "domain/workbooks.hpp"
#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"
#include "support/workbooks.hpp"

namespace tessarine::testing {
namespace {

TESSARINE_SUITE_ON_BOTH_ENGINES(WorkbookTrashTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(WorkbookPurgeTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(StaleUpdateTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(WorkbookDuplicateTest);

const std::string kWb = "/view/api/workbook";
const std::string kTeam = "/view/api/team";

void save(Actor& a, const std::string& wbId, const JsonValue& doc) {
  Data(a.Post(kWb + "/" + wbId + "/content", {{"workbookId", wbId}, {"content", doc}}));
}

// What hangs off a workbook: "grants:content rows:history rows".
std::string leftovers(Workspace& ws, const std::string& id) {
  return std::to_string(
             ws.Count("SELECT count(*) FROM workbook_access WHERE workbook_id = ?", {id})) +
         ":" +
         std::to_string(
             ws.Count("SELECT count(*) FROM workbook_content WHERE workbook_id = ?", {id})) +
         ":" +
         std::to_string(
             ws.Count("SELECT count(*) FROM workbook_history WHERE workbook_id = ?", {id}));
}

std::vector<std::string> trashIds(Actor& a) {
  std::vector<std::string> out;
  for (const auto& e : Data(a.Get(kWb + "/trash"))) out.push_back(e["id"]);
  return out;
}

TEST(WorkbookTrashTest, DeleteKeepsEverythingUntilUndelete) {
  Workspace ws;
  Actor ada = ws.NewUser("ada", "editor");
  Actor bob = ws.NewUser("bob", "editor");
  Actor vic = ws.NewUser("vic", "editor");
  auto wb = CreateWorkbook(ada, "Plan");
  std::string id = wb["id"];
  Grant(ada, id, {{"user", bob.id()}, {"role", "editor"}});
  Grant(ada, id, {{"user", vic.id()}, {"role", "viewer"}});
  save(ada, id, {{"sheet", 1}});
  save(bob, id, {{"sheet", 2}});
  const std::string kept = leftovers(ws, id);
  EXPECT_EQ(kept, "3:1:2");

  // Who may delete is unchanged: editors and admins, not viewers.
  EXPECT_EQ(Code(vic.Delete(kWb + "/" + id)), "workbook_not_editor");
  EXPECT_EQ(Data(bob.Delete(kWb + "/" + id)), (JsonValue{{"success", true}}));

  // Gone from every route and list, as a workbook that does not exist.
  EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook"), 0);
  for (const std::string path : {"", "/content", "/lock", "/acl/list"}) {
    EXPECT_EQ(MessageText(ada.Get(kWb + "/" + id + path)), "record not found") << path;
  }
  EXPECT_EQ(Code(ada.Get(kWb + "/" + id + "/history")), "workbook_not_found");
  EXPECT_EQ(Data(ada.Get(kWb + "/list/my")).size(), 0u);
  EXPECT_EQ(MessageText(ada.Post(kWb + "/update", {{"id", id}, {"name", "x"}})),
            "record not found");
  EXPECT_EQ(leftovers(ws, id), kept);

  // The trash lists it to its admin, with who deleted it and when it goes for good.
  auto trash = Data(ada.Get(kWb + "/trash"));
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0]["id"], id);
  EXPECT_EQ(trash[0]["name"], "Plan");
  EXPECT_EQ(trash[0]["deletedBy"], (JsonValue{{"id", bob.id()}, {"name", "bob"}}));
  auto deleted = db::ParseJSONTime(trash[0]["deletedDate"].get<std::string>());
  auto purge = db::ParseJSONTime(trash[0]["purgeDate"].get<std::string>());
  ASSERT_TRUE(deleted && purge);
  EXPECT_EQ(*purge - *deleted, std::chrono::days(30));
  EXPECT_LE(std::chrono::abs(db::Now() - *deleted), std::chrono::minutes(5));
  // Not to an editor or a viewer, who cannot restore it either.
  EXPECT_TRUE(trashIds(bob).empty());
  EXPECT_TRUE(trashIds(vic).empty());
  EXPECT_EQ(Code(bob.Post(kWb + "/" + id + "/undelete", JsonValue::object())),
            "workbook_not_admin");

  // Restored whole: the answer is the workbook as GET gives it.
  auto back = Data(ada.Post(kWb + "/" + id + "/undelete", JsonValue::object()));
  EXPECT_EQ(back["id"], id);
  EXPECT_EQ(back["name"], "Plan");
  EXPECT_EQ(back["role"], "admin");
  EXPECT_EQ(back, Data(ada.Get(kWb + "/" + id)));
  EXPECT_EQ(leftovers(ws, id), kept);
  EXPECT_EQ(Data(ada.Get(kWb + "/" + id + "/content"))["content"], (JsonValue{{"sheet", 2}}));
  EXPECT_EQ(Data(ada.Get(kWb + "/" + id + "/history")).size(), 2u);
  EXPECT_EQ(Data(bob.Get(kWb + "/list/my")).size(), 1u);
  EXPECT_TRUE(trashIds(ada).empty());
  // Only what is in the trash can be restored.
  EXPECT_EQ(MessageText(ada.Post(kWb + "/" + id + "/undelete", JsonValue::object())),
            "record not found");
}

TEST(WorkbookTrashTest, LockIsReleasedByTheRestore) {
  Workspace ws;
  Actor ada = ws.NewUser("ada", "editor");
  auto wb = CreateWorkbook(ada, "Locked");
  std::string id = wb["id"];
  Data(ada.Get(kWb + "/" + id + "/lock"));
  Data(ada.Delete(kWb + "/" + id));
  auto back = Data(ada.Post(kWb + "/" + id + "/undelete", JsonValue::object()));
  EXPECT_TRUE(back["lockedBy"].is_null());
}

TEST(WorkbookTrashTest, WhoSeesAndRestores) {
  Workspace ws;
  Actor ada = ws.NewUser("ada", "editor");
  Actor root = ws.NewUser("root", "admin");
  Actor mgr = ws.NewUser("mgr", "manager");
  Actor lead = ws.NewUser("lead", "editor");
  Actor crew = ws.NewUser("crew", "editor");
  // A team in which lead is an admin and crew an editor holds the admin grant.
  auto team = Data(mgr.Post(kTeam + "/create", {{"name", "Ops"}, {"description", "d"}}));
  Data(mgr.Post(kTeam + "/update", {{"id", team["id"]},
                                    {"members",
                                     {{{"member", lead.id()}, {"role", "admin"}},
                                      {{"member", crew.id()}, {"role", "editor"}}}}}));
  auto first = CreateWorkbook(ada, "First");
  auto second = CreateWorkbook(ada, "Second");
  Grant(ada, first["id"], {{"team", team["id"]}, {"role", "admin"}});
  Data(ada.Delete(kWb + "/" + first["id"].get<std::string>()));
  Data(ada.Delete(kWb + "/" + second["id"].get<std::string>()));
  ws.db().Root().Exec("UPDATE workbook_trash SET deleted_date = ? WHERE id = ?",
                      {db::Now() - std::chrono::hours(1), first["id"].get<std::string>()});

  struct Case {
    Actor* who;
    std::vector<std::string> sees;  // latest deletion first
  } cases[] = {
      {&ada, {second["id"], first["id"]}},
      {&root, {second["id"], first["id"]}},  // a system admin sees every one
      {&lead, {first["id"]}},                // admin grant through a team it administers
      {&crew, {}},                           // the same grant capped at editor
      {&mgr, {first["id"]}},                 // the team's creator is one of its admins
  };
  for (auto& c : cases) {
    EXPECT_EQ(trashIds(*c.who), c.sees) << c.who->user.Name;
  }
  EXPECT_EQ(Code(crew.Post(kWb + "/" + first["id"].get<std::string>() + "/undelete",
                           JsonValue::object())),
            "workbook_not_admin");
  // A system admin without a grant restores it and holds no role on it.
  auto back = Data(
      root.Post(kWb + "/" + second["id"].get<std::string>() + "/undelete", JsonValue::object()));
  EXPECT_EQ(back["id"], second["id"]);
  EXPECT_FALSE(back.contains("role"));
  EXPECT_EQ(Data(ada.Get(kWb + "/list/my")).size(), 1u);
}

TEST(WorkbookPurgeTest, ExpiredWorkbooksGoForGood) {
  Workspace ws;
  Actor ada = ws.NewUser("ada", "editor");
  auto old = CreateWorkbook(ada, "Old");
  auto recent = CreateWorkbook(ada, "Recent");
  std::string oldId = old["id"], recentId = recent["id"];
  for (const auto& id : {oldId, recentId}) {
    save(ada, id, {{"v", 1}});
    save(ada, id, {{"v", 2}});
    Data(ada.Post("/view/api/recent/add", {{"entity", "workbook"}, {"id", id}}));
    Data(ada.Delete(kWb + "/" + id));
  }
  // The first was deleted 31 days ago, the second a day short of the 30.
  auto ago = [&](int days) { return db::Now() - std::chrono::days(days); };
  ws.db().Root().Exec("UPDATE workbook_trash SET deleted_date = ? WHERE id = ?", {ago(31), oldId});
  ws.db().Root().Exec("UPDATE workbook_trash SET deleted_date = ? WHERE id = ?",
                      {ago(29), recentId});

  auto scope = domain::Scope::For(ws.db(), nullptr);
  EXPECT_EQ(domain::workbook::PurgeExpiredTrash(scope), 1u);
  EXPECT_EQ(leftovers(ws, oldId), "0:0:0");
  EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook_trash WHERE id = ?", {oldId}), 0);
  std::string lists = ws.Text("SELECT recent FROM recent_data WHERE entity = 'workbook'");
  EXPECT_EQ(lists.find(oldId), std::string::npos) << lists;
  EXPECT_NE(lists.find(recentId), std::string::npos) << lists;
  // The other stays whole and restorable.
  EXPECT_EQ(leftovers(ws, recentId), "1:1:2");
  EXPECT_EQ(trashIds(ada), std::vector<std::string>{recentId});
  // Its grants went with it: refused as for any workbook the caller holds no role on.
  EXPECT_EQ(Code(ada.Post(kWb + "/" + oldId + "/undelete", JsonValue::object())),
            "workbook_not_admin");
  Data(ada.Post(kWb + "/" + recentId + "/undelete", JsonValue::object()));
  EXPECT_EQ(domain::workbook::PurgeExpiredTrash(scope), 0u);
}

TEST(WorkbookPurgeTest, SweepRunsAtOnceWithTheTrashDaysSetting) {
  db::testing::TestClock clock;
  Workspace ws(TestServiceOptions{.env = {{"TESSARINE_TRASH_DAYS", "0"}}});
  Actor ada = ws.NewUser("ada", "editor");
  auto wb = CreateWorkbook(ada, "Soon gone");
  std::string id = wb["id"];
  Data(ada.Delete(kWb + "/" + id));
  auto trash = Data(ada.Get(kWb + "/trash"));
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0]["purgeDate"], trash[0]["deletedDate"]);
  // Deleted before now: a sweep started now purges it at once.
  clock.Advance(std::chrono::milliseconds(1));
  ASSERT_GT(db::Now(), *db::ParseJSONTime(trash[0]["deletedDate"].get<std::string>()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  {
    app::TrashSweep sweep(ws.svc().Service().runtime().db);
    while (sweep.Sweeps() < 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook_trash"), 0);
  EXPECT_EQ(leftovers(ws, id), "0:0:0");
}

TEST(StaleUpdateTest, WorkbookAndTeamRefuseAnOldVersion) {
  Workspace ws;
  Actor mgr = ws.NewUser("mgr", "manager");
  Actor other = ws.NewUser("oth", "editor");
  auto wb = CreateWorkbook(mgr, "Plan");
  std::string wbId = wb["id"];
  auto team = Data(mgr.Post(kTeam + "/create", {{"name", "Ops"}, {"description", "first"}}));
  std::string teamId = team["id"];

  struct Case {
    const char* what;
    std::string path;  // update route
    std::string id;
    std::string table;
  } cases[] = {
      {"workbook", kWb + "/update", wbId, "workbook"},
      {"team", kTeam + "/update", teamId, "team"},
  };
  for (auto& c : cases) {
    auto row = [&] {
      return ws.Rows("SELECT name, description, version FROM " + c.table + " WHERE id = ?", {c.id});
    };
    // Two people read version 1; the first one's change raises it to 2.
    Data(mgr.Post(c.path, {{"id", c.id}, {"version", 1}, {"description", "theirs"}}));
    auto stored = row();
    ASSERT_EQ(stored[0][2], "2") << c.what;
    // The second one's, made from version 1, is refused and writes nothing, members and
    // grants included.
    JsonValue stale = {{"id", c.id}, {"version", 1}, {"description", "mine"}};
    if (c.table == "team") {
      stale["members"] = {{{"member", other.id()}, {"role", "viewer"}}};
    } else {
      stale["acl"] = {{{"user", other.id()}, {"role", "viewer"}}};
    }
    auto refused = mgr.Post(c.path, stale);
    EXPECT_EQ(Code(refused), "version_mismatch") << c.what;
    EXPECT_EQ(MessageText(refused),
              "Data in the server is already updated. Please refresh and try again");
    EXPECT_EQ(row(), stored) << c.what;
    EXPECT_EQ(Code(mgr.Post(c.path, {{"id", c.id}, {"version", 3}, {"name", "ahead"}})),
              "version_mismatch")
        << c.what << ": a version ahead of the stored one";
    EXPECT_EQ(row(), stored) << c.what;
    // Made from the current version it goes through; without a version as before.
    auto ok = Data(mgr.Post(c.path, {{"id", c.id}, {"version", 2}, {"description", "mine"}}));
    EXPECT_EQ(ok["version"], 3) << c.what;
    ok = Data(mgr.Post(c.path, {{"id", c.id}, {"description", "no version"}}));
    EXPECT_EQ(ok["version"], 4) << c.what;
  }
  EXPECT_EQ(ws.Count("SELECT count(*) FROM team_member WHERE member_id = ?", {other.id()}), 0);
  EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook_access WHERE user_id = ?", {other.id()}), 0);
}

TEST(WorkbookDuplicateTest, CopyOwnedByTheCallerWithTheSameContent) {
  Workspace ws;
  Actor ada = ws.NewUser("ada", "editor");
  Actor vic = ws.NewUser("vic", "editor");
  Actor sysViewer = ws.NewUser("syv", "viewer");
  Actor stranger = ws.NewUser("str", "editor");
  auto wb = CreateWorkbook(ada, "Plan");
  std::string id = wb["id"];
  Grant(ada, id, {{"user", vic.id()}, {"role", "viewer"}});
  Grant(ada, id, {{"user", sysViewer.id()}, {"role", "editor"}});
  const JsonValue doc = {{"sheets", {"north", "south"}}, {"note", "<b>&"}};
  save(ada, id, {{"v", 1}});
  save(ada, id, doc);
  Data(ada.Get(kWb + "/" + id + "/lock"));

  // A viewer of the workbook may copy it.
  auto copy = Data(vic.Post(kWb + "/" + id + "/duplicate", JsonValue::object()));
  std::string copyId = copy["id"];
  EXPECT_NE(copyId, id);
  EXPECT_EQ(copy["name"], "Copy of Plan");
  EXPECT_EQ(copy["description"], "about Plan");
  EXPECT_EQ(copy["version"], 1);
  EXPECT_TRUE(copy["lockedBy"].is_null());
  EXPECT_EQ(copy["createdBy"], vic.id());
  ASSERT_EQ(copy["acl"].size(), 1u);
  EXPECT_EQ(copy["acl"][0]["user"], vic.id());
  EXPECT_EQ(copy["acl"][0]["role"], "admin");
  EXPECT_FALSE(copy.contains("role"));
  EXPECT_EQ(Data(vic.Get(kWb + "/" + copyId + "/content"))["content"], doc);
  EXPECT_EQ(leftovers(ws, copyId), "1:1:0");
  EXPECT_EQ(Data(vic.Get(kWb + "/" + copyId))["role"], "admin");
  // The source is untouched.
  EXPECT_EQ(leftovers(ws, id), "3:1:2");

  struct Case {
    Actor* who;
    std::string code;
  } refused[] = {
      {&stranger, "workbook_not_viewer"},
      {&sysViewer,
       "<status 400>"},  // refused by the route's guard: a system viewer creates nothing
  };
  for (auto& c : refused) {
    auto res = c.who->Post(kWb + "/" + id + "/duplicate", JsonValue::object());
    EXPECT_EQ(res.status, 400) << c.who->user.Name;
    if (c.code != "<status 400>") EXPECT_EQ(Code(res), c.code) << c.who->user.Name;
  }
  EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook"), 2);

  // A long name is cut to the name's limit.
  std::string longName(100, 'x');
  Data(ada.Post(kWb + "/update", {{"id", id}, {"name", longName}}));
  auto cut = Data(ada.Post(kWb + "/" + id + "/duplicate", JsonValue::object()));
  EXPECT_EQ(cut["name"], "Copy of " + longName.substr(0, 92));
}

}  // namespace
}  // namespace tessarine::testing
