// Recent items over HTTP: the list rules (refresh at the head, move to the head, at most
// twelve), names from the current records, deleted records hidden but stored, records the
// caller may not see neither stored nor listed, refused reports.
//
// Case groups: RecentTest*.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "db/test_support.hpp"
#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"
#include "support/workbooks.hpp"

namespace tessarine::testing {
namespace {

TESSARINE_SUITE_ON_BOTH_ENGINES(RecentTest);

const std::string kApi = "/view/api";

// The stored ids of (user, kind), newest first.
std::vector<std::string> storedIds(Workspace& ws, const std::string& user, const std::string& kind) {
  std::vector<std::string> out;
  std::string text = ws.Text("SELECT recent FROM recent_data WHERE user_id = ? AND entity = ?",
                             {user, kind});
  if (text == "<no row>") return out;
  for (const auto& e : JsonValue::parse(text)) out.push_back(e["id"]);
  return out;
}

std::vector<std::string> listedIds(const JsonValue& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["id"]);
  return out;
}

TEST(RecentTest, WorkbookListRules) {
  db::testing::TestClock clock;
  Workspace ws;
  Actor e = ws.NewUser("eve", "editor");
  std::vector<std::string> wbs;
  for (int i = 0; i < 14; ++i) {
    wbs.push_back(CreateWorkbookId(e, "wb" + std::to_string(i)));
  }
  EXPECT_EQ(Data(e.Get(kApi + "/workbook/recent")), JsonValue::array());
  auto add = [&](const std::string& id) {
    EXPECT_EQ(Data(e.Post(kApi + "/recent/add", {{"entity", "workbook"}, {"id", id}})),
              JsonValue::array());
  };
  add(wbs[0]);
  add(wbs[1]);
  add(wbs[2]);
  EXPECT_EQ(storedIds(ws, e.id(), "workbook"), (std::vector<std::string>{wbs[2], wbs[1], wbs[0]}));

  // Reporting the head refreshes its time only.
  std::string before = ws.Text("SELECT recent FROM recent_data");
  clock.Advance(std::chrono::milliseconds(3));
  add(wbs[2]);
  EXPECT_EQ(storedIds(ws, e.id(), "workbook"), (std::vector<std::string>{wbs[2], wbs[1], wbs[0]}));
  EXPECT_NE(ws.Text("SELECT recent FROM recent_data"), before);

  // An entry already listed moves to the head; the others keep their order.
  add(wbs[0]);
  EXPECT_EQ(storedIds(ws, e.id(), "workbook"), (std::vector<std::string>{wbs[0], wbs[2], wbs[1]}));
  auto listed = Data(e.Get(kApi + "/workbook/recent"));
  EXPECT_EQ(listedIds(listed), (std::vector<std::string>{wbs[0], wbs[2], wbs[1]}));
  EXPECT_EQ(listed[0]["name"], "wb0");
  auto stored = JsonValue::parse(ws.Text("SELECT recent FROM recent_data"));
  EXPECT_EQ(listed[0]["accessedDate"], stored[0]["ts"]);
  EXPECT_EQ(listed[0].size(), 3u);

  // Twelve distinct entries at most: the thirteenth drops the oldest.
  for (int i = 3; i < 13; ++i) add(wbs[i]);
  auto ids = storedIds(ws, e.id(), "workbook");
  ASSERT_EQ(ids.size(), 12u);
  EXPECT_EQ(ids.front(), wbs[12]);
  EXPECT_EQ(ids.back(), wbs[2]);
  EXPECT_EQ(std::find(ids.begin(), ids.end(), wbs[1]), ids.end());

  // A deleted workbook is not listed but keeps its place.
  Data(e.Delete(kApi + "/workbook/" + wbs[12]));
  auto after = listedIds(Data(e.Get(kApi + "/workbook/recent")));
  EXPECT_EQ(after.size(), 11u);
  EXPECT_EQ(after.front(), wbs[11]);
  EXPECT_EQ(storedIds(ws, e.id(), "workbook").size(), 12u);
  EXPECT_EQ(storedIds(ws, e.id(), "workbook").front(), wbs[12]);

  // The oldest of a full list reported again moves to the head; nothing else drops out.
  add(wbs[2]);
  ids = storedIds(ws, e.id(), "workbook");
  ASSERT_EQ(ids.size(), 12u);
  EXPECT_EQ(ids.front(), wbs[2]);
  EXPECT_EQ(ids[1], wbs[12]);
  EXPECT_EQ(ids.back(), wbs[0]);
  // Every engine stores the same compact text.
  std::string text = ws.Text("SELECT recent FROM recent_data");
  EXPECT_EQ(text, JsonValue::parse(text).dump());
}

TEST(RecentTest, SimultaneousReportsOfOneUserAreAllKept) {
  Workspace ws;
  Actor e = ws.NewUser("eve", "editor");
  constexpr int kPlaces = 6;
  std::vector<std::string> wbs;
  for (int i = 0; i < kPlaces; ++i) {
    wbs.push_back(CreateWorkbookId(e, "wb" + std::to_string(i)));
  }
  // One person signed in from several places, each reporting a different workbook at once,
  // the first time (the list's row does not exist yet) and then again.
  std::vector<std::unique_ptr<HttpClient>> places;
  for (int i = 0; i < kPlaces; ++i) {
    places.push_back(std::make_unique<HttpClient>(ws.svc().Client()));
    SignIn(*places.back(), ws.svc(), e.user);
  }
  for (int round = 0; round < 3; ++round) {
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<HttpResponse>> replies;
    for (int i = 0; i < kPlaces; ++i) {
      replies.push_back(std::async(std::launch::async, [&, i] {
        start.wait();
        return places[i]->PostJSON(kApi + "/recent/add", {{"entity", "workbook"}, {"id", wbs[i]}});
      }));
    }
    go.set_value();
    for (auto& r : replies) EXPECT_EQ(r.get().status, 200);
    auto ids = storedIds(ws, e.id(), "workbook");
    std::sort(ids.begin(), ids.end());
    auto want = wbs;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids, want) << "round " << round;
  }
}

TEST(RecentTest, TeamsOtherKindsAndRefusals) {
  Workspace ws;
  Actor m = ws.NewUser("mia", "manager");
  Actor v = ws.NewUser("vic", "viewer");
  std::string team = CreateTeam(m, "Sales");
  Data(m.Post(kApi + "/recent/add", {{"entity", "team"}, {"id", team}}));
  auto teams = Data(m.Get(kApi + "/team/recent"));
  ASSERT_EQ(teams.size(), 1u);
  EXPECT_EQ(teams[0]["name"], "Sales");
  EXPECT_EQ(Data(v.Get(kApi + "/team/recent")), JsonValue::array()) << "lists are per user";

  // Only the two kinds, and only records the caller may see (every active team is listed to
  // everyone): an unknown team and a workbook without a grant are refused alike, and nothing
  // is stored.
  int64_t rows = ws.Count("SELECT count(*) FROM recent_data");
  std::string workbook = CreateWorkbookId(m, "Plan");
  struct Case {
    JsonValue body;
    const char* message;
  } cases[] = {
      {{{"id", "x"}}, "Invalid input (entity)"},
      {{{"entity", "team"}}, "Invalid input (id)"},
      {{{"entity", "team"}, {"id", 7}}, "Invalid input (id)"},
      {{{"entity", nullptr}, {"id", "x"}}, "Invalid input (entity)"},
      {{{"entity", "dashboard"}, {"id", "d1"}}, "Invalid input (entity)"},
      {{{"entity", "team"}, {"id", "no-such-team"}}, "Invalid input (id)"},
      {{{"entity", "workbook"}, {"id", workbook}}, "Invalid input (id)"},
      {{{"entity", "workbook"}, {"id", std::string(32, 'f')}}, "Invalid input (id)"},
  };
  for (const auto& k : cases) {
    auto r = v.Post(kApi + "/recent/add", k.body);
    EXPECT_EQ(Code(r), "invalid_input") << k.body.dump();
    EXPECT_EQ(MessageText(r), k.message) << k.body.dump();
  }
  EXPECT_EQ(ws.Count("SELECT count(*) FROM recent_data"), rows);
}

// A list shows only what the caller may see now: an entry stored while the caller had a
// grant is hidden once the grant is gone.
TEST(RecentTest, ListsShowOnlyWhatTheCallerMaySeeNow) {
  Workspace ws;
  Actor owner = ws.NewUser("olga", "editor");
  Actor reader = ws.NewUser("rui", "editor");
  std::string wb =
      Data(owner.Post(kApi + "/workbook/create",
                      {{"name", "Secret plan"},
                       {"description", "d"},
                       {"acl", {{{"user", reader.id()}, {"role", "viewer"}}}}}))["id"];
  Data(reader.Post(kApi + "/recent/add", {{"entity", "workbook"}, {"id", wb}}));
  auto listed = Data(reader.Get(kApi + "/workbook/recent"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Secret plan");

  ws.db().Root().Exec("DELETE FROM workbook_access WHERE user_id = ?", {reader.id()});
  auto after = reader.Get(kApi + "/workbook/recent");
  EXPECT_EQ(Data(after), JsonValue::array());
  EXPECT_EQ(after.body.find("Secret plan"), std::string::npos);
  EXPECT_EQ(storedIds(ws, reader.id(), "workbook"), std::vector<std::string>{wb});
}

}  // namespace
}  // namespace tessarine::testing
