// The audit trail over HTTP: the event every operation leaves, the rule that an event and its
// change commit together, the trail's filters, pages and export, a workbook's activity, and
// the retention purge.
//
// Case groups: AuditEventsTest (operations x events), AuditTransactionTest, AuditQueryTest,
// AuditRetentionTest.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/audit_sweep.hpp"
#include "db/audit_event.hpp"
#include "domain/audit.hpp"
#include "identity/admin_setup.hpp"
#include "schema/snapshots.hpp"
#include "service/audit_export.hpp"
#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"
#include "support/raw_conn.hpp"
#include "support/wait.hpp"

namespace tessarine::testing {
namespace {

TESSARINE_SUITE_ON_BOTH_ENGINES(AuditEventsTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(AuditTransactionTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(AuditQueryTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(AuditRetentionTest);

const std::string kWb = "/view/api/workbook";
const std::string kTeam = "/view/api/team";
const std::string kUser = "/view/api/user";
constexpr const char* kPassword = "pw-secret-1";

// Options for the test that runs through the operations. The wait of 600000 ms is ten minutes, far
// longer than the cases take, so the log-in sent right after the failed one still meets it. The
// successful log-in has to come before the failed one, because later attempts on that account are
// held back.
TestServiceOptions auditOptions() {
  TestServiceOptions o;
  // One failed log-in of an account makes the next one wait: the throttled case.
  o.env = {{"TESSARINE_LOGIN_FREE_PER_ACCOUNT", "0"}, {"TESSARINE_LOGIN_FIRST_WAIT_MS", "600000"}};
  o.configure = [](core::Settings& s, app::StartupHooks&) { s.LocalUsersAllowed = true; };
  return o;
}

// One row of audit_event as text, with the detail column parsed. The members stand in the order of
// the columns in the SELECT of allEvents, which fills them by position: swapping two strings here
// or there would still compile and would compare the wrong values.
struct Stored {
  std::string id, actor, action, kind, object, outcome, address, requestId;
  JsonValue detail;
};

// Reads the whole trail in whatever order the engine returns it, since the query has no ORDER BY.
// Callers must tell events apart by id and not by their place in the result.
std::vector<Stored> allEvents(Workspace& ws) {
  std::vector<Stored> out;
  for (auto& r : ws.Rows("SELECT id, actor_name, action, object_kind, object_name, outcome, "
                         "client_address, request_id, detail FROM audit_event")) {
    out.push_back({r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], JsonValue::parse(r[8])});
  }
  return out;
}

// The table name is pasted into the statement, because a placeholder can stand for a value but not
// for an identifier; the name is bound. The row must exist when this is called, so the cases call
// it after the create request or in a later case.
std::string idOf(Workspace& ws, const std::string& table, const std::string& name) {
  return ws.Text("SELECT id FROM `" + table + "` WHERE name = ?", {name});
}

// ---- operations x events ----

TEST(AuditEventsTest, EveryOperationLeavesItsEvent) {
  // The cases share this one workspace and run in the order of the table, each building on what
  // earlier ones left: Cy is made before being changed, the workbook is locked before the lock is
  // broken, and the token is created before it is revoked. A new case must fit the state at its
  // place, and may change what later ones find.
  Workspace ws(auditOptions());
  TestService& svc = ws.svc();
  // Three clients keep their cookies apart. The set-up reply gives `root` the session it uses to
  // make and change Cy, `bob` keeps his own until the log-out case, and the failed and throttled
  // log-ins go through `stranger` so that they do not touch bob's session.
  HttpClient root = svc.Client();
  HttpClient bob = svc.Client();
  HttpClient stranger = svc.Client();
  Actor mia = ws.NewUser("mia", "manager");
  Actor eve = ws.NewUser("eve", "editor");
  // Filled by the calls of the "workbook created" and "team created" cases. The lambdas capture
  // them by reference, so later cases see the ids even though the table is built while both
  // strings are still empty. A case that uses one of them has to come after the case that fills
  // it.
  std::string wb, team;

  // The expected values are compared with the one event that `call` leaves. `detail` may be null
  // when a case has nothing to check in the record, and the loop tests for that before calling it.
  struct Case {
    const char* what;
    std::function<HttpResponse()> call;
    std::string action, actor, kind, object, outcome;
    std::function<void(const JsonValue&)> detail;  // checks of the detail record
  };
  const Case cases[] = {
      {"first administrator set-up",
       [&] {
         // The token is made with the running service's own sealer and the current time, inside
         // the call, so it is fresh when the set-up request presents it.
         std::string token = identity::NewSetupToken(*svc.Service().runtime().sealer,
                                                     std::chrono::system_clock::now());
         return root.PostJSON(kUser + "/setup", {{"token", token},
                                                 {"name", "Root"},
                                                 {"email", "root@example.test"},
                                                 {"password", kPassword}},
                              false);
       },
       "setup.admin", "Root", "user", "Root", "ok",
       [](const JsonValue& d) { EXPECT_EQ(d["role"], "admin"); }},
      {"sign-up",
       [&] {
         return bob.PostJSON(kUser + "/create", {{"name", "Bob"},
                                                 {"email", "bob@example.test"},
                                                 {"password", kPassword}},
                             false);
       },
       "user.created", "Bob", "user", "Bob", "ok",
       [](const JsonValue& d) { EXPECT_EQ(d["by"], "self"); }},
      {"account made by an administrator",
       [&] {
         // Same route as the sign-up above, but sent with an administrator's session and a role.
         // The actor is then Root while the object is Cy, where a sign-up has the new user as
         // both.
         return root.PostJSON(kUser + "/create", {{"name", "Cy"},
                                                  {"email", "cy@example.test"},
                                                  {"password", kPassword},
                                                  {"role", "viewer"}});
       },
       "user.created", "Root", "user", "Cy", "ok",
       [](const JsonValue& d) {
         EXPECT_EQ(d["by"], "admin");
         EXPECT_EQ(d["role"], "viewer");
         // The password went out in the request, so the record is searched as a whole, whatever
         // key it might have ended up under.
         EXPECT_FALSE(d.dump().find(kPassword) != std::string::npos) << d;
       }},
      {"log-in",
       [&] {
         return bob.PostJSON(kUser + "/login",
                             {{"email", "bob@example.test"}, {"password", kPassword}}, false);
       },
       "login", "Bob", "user", "Bob", "ok", nullptr},
      {"failed log-in",
       [&] {
         // Nobody is logged in by this request, yet the event names Bob as actor and object,
         // because the address belongs to his account. The trail therefore keeps an event for a
         // log-in that was refused.
         return stranger.PostJSON(kUser + "/login",
                                  {{"email", "bob@example.test"}, {"password", "wrong-one"}},
                                  false);
       },
       "login", "Bob", "user", "Bob", "refused",
       [](const JsonValue& d) {
         EXPECT_EQ(d["reason"], "invalid_login");
         EXPECT_EQ(d.dump().find("wrong-one"), std::string::npos) << d;
       }},
      {"throttled log-in",
       [&] {
         // The password is the right one this time, so the wait left by the previous case is what
         // stops it. The event carries the address as typed for actor and object, not the name Bob
         // as in the failed log-in.
         return stranger.PostJSON(kUser + "/login",
                                  {{"email", "bob@example.test"}, {"password", kPassword}}, false);
       },
       "login", "bob@example.test", "user", "bob@example.test", "throttled", nullptr},
      {"account changed",
       [&] {
         // The update sends the version of the row it means to change, so it is read from the
         // database just before the request instead of being written here as a fixed number.
         auto v = ws.Count("SELECT version FROM user WHERE email = 'cy@example.test'");
         return root.PostJSON(kUser + "/update", {{"id", idOf(ws, "user", "Cy")},
                                                  {"version", v},
                                                  {"role", "editor"},
                                                  {"isActive", false}});
       },
       "user.changed", "Root", "user", "Cy", "ok",
       [](const JsonValue& d) {
         // One request changes two fields and must still leave a single event, with both changes
         // in it as from/to pairs.
         EXPECT_EQ(d["role"], (JsonValue{{"from", "viewer"}, {"to", "editor"}}));
         EXPECT_EQ(d["active"], (JsonValue{{"from", true}, {"to", false}}));
       }},
      {"team created",
       [&] {
         auto r = mia.Post(kTeam + "/create", {{"name", "Sales"}, {"description", "d"}});
         // Looked up inside the call, so that the id is ready before the next case runs. Reading
         // the table directly adds no event to the trail.
         team = idOf(ws, "team", "Sales");
         return r;
       },
       "team.created", "mia", "team", "Sales", "ok",
       [](const JsonValue& d) {
         // The request named no members: the creator is put in as the team's admin, and the event
         // reports that.
         ASSERT_EQ(d["members"].size(), 1u);
         EXPECT_EQ(d["members"][0]["name"], "mia");
         EXPECT_EQ(d["members"][0]["role"], "admin");
       }},
      {"team members changed",
       [&] {
         // The extra braces around the member make a list holding one object. The event is
         // expected to report the difference and not the resulting list, so eve appears under
         // "added" and mia, who was there before, does not.
         return mia.Post(kTeam + "/update",
                         {{"id", team},
                          {"description", "the sales team"},
                          {"members", {{{"member", eve.id()}, {"role", "editor"}}}}});
       },
       "team.changed", "mia", "team", "Sales", "ok",
       [](const JsonValue& d) {
         EXPECT_EQ(d["description"]["to"], "the sales team");
         ASSERT_EQ(d["members"]["added"].size(), 1u);
         EXPECT_EQ(d["members"]["added"][0]["name"], "eve");
         EXPECT_EQ(d["members"]["added"][0]["role"], "editor");
       }},
      {"workbook created",
       [&] {
         auto r = eve.Post(kWb + "/create", {{"name", "Q3 plan"}, {"description", "d"}});
         wb = idOf(ws, "workbook", "Q3 plan");
         return r;
       },
       "workbook.created", "eve", "workbook", "Q3 plan", "ok",
       [](const JsonValue& d) { EXPECT_EQ(d["grants"][0]["role"], "admin"); }},
      {"grants changed",
       [&] {
         // Gives the workbook a team grant and a personal one in a single update. The grant to mia
         // precedes the force-unlock case, where she acts on this workbook.
         return eve.Post(kWb + "/update",
                         {{"id", wb},
                          {"acl", {{{"team", team}, {"role", "editor"}},
                                   {{"user", mia.id()}, {"role", "admin"}}}}});
       },
       "workbook.changed", "eve", "workbook", "Q3 plan", "ok",
       [](const JsonValue& d) {
         ASSERT_EQ(d["grants"]["added"].size(), 2u) << d;
         // Collected in a set, since the order in which the grants are listed does not matter. The
         // size check before it is still needed: a set would hide a grant listed twice.
         std::set<std::string> added;
         for (auto& g : d["grants"]["added"]) {
           added.insert(g["kind"].get<std::string>() + ":" + g["name"].get<std::string>() + ":" +
                        g["role"].get<std::string>());
         }
         EXPECT_EQ(added, (std::set<std::string>{"team:Sales:editor", "user:mia:admin"}));
       }},
      {"workbook renamed",
       [&] { return eve.Post(kWb + "/update", {{"id", wb}, {"name", "Q3 plan v2"}}); },
       "workbook.changed", "eve", "workbook", "Q3 plan v2", "ok",
       [](const JsonValue& d) {
         // The event's object carries the new name, not the old one, which survives in "from". The
         // cases on this workbook from here on expect "Q3 plan v2".
         EXPECT_EQ(d["name"], (JsonValue{{"from", "Q3 plan"}, {"to", "Q3 plan v2"}}));
       }},
      {"content saved",
       [&] { return eve.Post(kWb + "/" + wb + "/content", {{"content", {{"sheets", 1}}}}); },
       "content.saved", "eve", "workbook", "Q3 plan v2", "ok",
       [](const JsonValue& d) {
         // The count covers the inner content alone, serialised without spaces and without the
         // "content" wrapper of the request: {"sheets":1} is 12 bytes.
         EXPECT_EQ(d["bytes"], std::string(R"({"sheets":1})").size());
         EXPECT_TRUE(d["version"].is_number());
       }},
      {"locked", [&] { return eve.Get(kWb + "/" + wb + "/lock"); }, "workbook.locked", "eve",
       "workbook", "Q3 plan v2", "ok", nullptr},
      {"force-unlocked",
       [&] { return mia.Post(kWb + "/" + wb + "/force-unlock", JsonValue::object()); },
       "workbook.force_unlocked", "mia", "workbook", "Q3 plan v2", "ok",
       [&](const JsonValue& d) {
         // The actor is mia, who broke the lock; the detail keeps whose lock it was. Without the
         // holder the trail could not tell who lost it.
         EXPECT_EQ(d["holder"]["name"], "eve");
         EXPECT_EQ(d["holder"]["id"], eve.id());
       }},
      {"locked again", [&] { return eve.Get(kWb + "/" + wb + "/lock"); }, "workbook.locked",
       "eve", "workbook", "Q3 plan v2", "ok", nullptr},
      {"unlocked", [&] { return eve.Post(kWb + "/" + wb + "/unlock", JsonValue::object()); },
       "workbook.unlocked", "eve", "workbook", "Q3 plan v2", "ok", nullptr},
      {"saved again",
       [&] { return eve.Post(kWb + "/" + wb + "/content", {{"content", {{"sheets", 2}}}}); },
       "content.saved", "eve", "workbook", "Q3 plan v2", "ok", nullptr},
      {"history restored",
       [&] {
         // Picks the oldest version in the history, after the two saves above. A restore must
         // leave "history.restored" alone: a further "content.saved" beside it would fail the
         // check for one event.
         auto v = ws.Count("SELECT MIN(version) FROM workbook_history WHERE workbook_id = ?", {wb});
         return eve.Post(kWb + "/" + wb + "/history/" + std::to_string(v) + "/restore",
                         JsonValue::object());
       },
       "history.restored", "eve", "workbook", "Q3 plan v2", "ok",
       [](const JsonValue& d) { EXPECT_TRUE(d["restored"].is_number()); }},
      {"impersonation",
       [&] { return root.PostJSON("/view/api/dev/impersonate", {{"email", "eve@"}}); },
       "user.impersonated", "Root", "user", "eve", "ok", nullptr},
      {"log-out", [&] { return bob.PostJSON("/view/api/logout", JsonValue::object()); },
       "logout", "Bob", "user", "Bob", "ok", nullptr},
      {"workbook deleted", [&] { return eve.Delete(kWb + "/" + wb); }, "workbook.deleted", "eve",
       "workbook", "Q3 plan v2", "ok", nullptr},
      {"workbook undeleted",
       [&] { return eve.Post(kWb + "/" + wb + "/undelete", JsonValue::object()); },
       "workbook.undeleted", "eve", "workbook", "Q3 plan v2", "ok", nullptr},
      {"workbook duplicated",
       [&] { return eve.Post(kWb + "/" + wb + "/duplicate", JsonValue::object()); },
       "workbook.duplicated", "eve", "workbook", "Copy of Q3 plan v2", "ok",
       [&](const JsonValue& d) { EXPECT_EQ(d["from"]["id"], wb); }},
      {"version labelled",
       [&] {
         // The newest version this time, read at the moment of the call because the saves and the
         // restore before it decide the number.
         auto v = ws.Count("SELECT MAX(version) FROM workbook_history WHERE workbook_id = ?", {wb});
         return eve.Post(kWb + "/" + wb + "/history/" + std::to_string(v) + "/label",
                         {{"label", "Board review"}});
       },
       "history.labelled", "eve", "workbook", "Q3 plan v2", "ok",
       [](const JsonValue& d) { EXPECT_EQ(d["label"], "Board review"); }},
      {"token created",
       [&] {
         return eve.Post("/view/api/user/token/create",
                         {{"name", "nightly"}, {"scope", "read"}, {"expiresInDays", 30}});
       },
       "token.created", "eve", "user", "eve", "ok",
       [](const JsonValue& d) {
         // The object of a token event is the user who owns the token, so the token's own name is
         // found in the detail.
         EXPECT_EQ(d["token"]["name"], "nightly");
         EXPECT_EQ(d["scope"], "read");
         // The token itself never reaches the trail.
         EXPECT_EQ(d.dump().find("tsr_"), std::string::npos);
       }},
      {"token revoked",
       [&] {
         // The id is taken from the table by the token's name, since the creating case did not
         // keep its reply. It has to be read before the request, because a revoked token's row is
         // removed.
         auto id = ws.Text("SELECT id FROM user_token WHERE name = 'nightly'", {});
         return eve.Post("/view/api/user/token/revoke", {{"id", id}});
       },
       "token.revoked", "eve", "user", "eve", "ok", nullptr},
  };
  // Marks what is already in the trail, from the service's start and the making of the users, so
  // that the first case is not charged with it.
  std::set<std::string> seen;
  for (const auto& e : allEvents(ws)) seen.insert(e.id);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResponse r = c.call();
    std::vector<Stored> fresh;
    for (auto& e : allEvents(ws)) {
      // insert() reports true just for an id not met before, so `fresh` ends up with the events
      // written since the previous case, whatever order the rows came in.
      if (seen.insert(e.id).second) fresh.push_back(std::move(e));
    }
    // A missing event and a second one both fail. The trail is read as soon as the reply is back,
    // with no waiting, so the event must be stored before the service answers. The failure ends
    // the test at once, as the later cases depend on this one's result; the status and body show
    // whether the request itself went wrong.
    ASSERT_EQ(fresh.size(), 1u) << r.status << " " << r.body.substr(0, 300);
    const Stored& e = fresh[0];
    EXPECT_EQ(e.action, c.action);
    EXPECT_EQ(e.actor, c.actor);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.object, c.object);
    EXPECT_EQ(e.outcome, c.outcome);
    EXPECT_EQ(e.address, "127.0.0.1");
    // The request that caused it, by the id its reply carried.
    EXPECT_FALSE(e.requestId.empty());
    // Compares with the reply's own header, which ties the event to this request and not merely to
    // one like it.
    EXPECT_EQ(e.requestId, r.Header("x-request-id"));
    if (c.detail) c.detail(e.detail);
  }
}

// ---- one transaction ----

TEST(AuditTransactionTest, AChangeWhoseEventCannotBeWrittenIsUndone) {
  // Whatever the cases need has to be made before the table is dropped, because those requests
  // leave events too and would fail without it.
  Workspace ws;
  Actor eve = ws.NewUser("eve", "editor");
  Actor mia = ws.NewUser("mia", "manager");
  Data(eve.Post(kWb + "/create", {{"name", "Plan"}, {"description", "d"}}));
  std::string wb = idOf(ws, "workbook", "Plan");
  Data(mia.Post(kTeam + "/create", {{"name", "Ops"}, {"description", "d"}}));
  std::string team = idOf(ws, "team", "Ops");
  // The failure comes after the change, when its event is written: the trail's table is gone.
  ws.db().Root().Exec("DROP TABLE audit_event");

  struct Case {
    const char* what;
    std::function<HttpResponse()> call;
    std::string state;  // a query whose one value must not change
  };
  // Each case must leave its state as it was, so none of them depends on another having run. The
  // lock request counts as a change although it is a GET; its query turns the NULL of an unlocked
  // workbook into 'none', so that there is a text to compare.
  const Case cases[] = {
      {"rename", [&] { return eve.Post(kWb + "/update", {{"id", wb}, {"name", "Other"}}); },
       "SELECT name FROM workbook WHERE id = '" + wb + "'"},
      {"save", [&] { return eve.Post(kWb + "/" + wb + "/content", {{"content", {{"a", 1}}}}); },
       "SELECT version FROM workbook_content WHERE workbook_id = '" + wb + "'"},
      {"lock", [&] { return eve.Get(kWb + "/" + wb + "/lock"); },
       "SELECT coalesce(locked_by_id, 'none') FROM workbook WHERE id = '" + wb + "'"},
      {"team member", [&] {
         return mia.Post(kTeam + "/update",
                         {{"id", team}, {"members", {{{"member", eve.id()}, {"role", "viewer"}}}}});
       },
       "SELECT count(*) FROM team_member WHERE team_id = '" + team + "'"},
      {"delete", [&] { return eve.Delete(kWb + "/" + wb); },
       "SELECT count(*) FROM workbook WHERE id = '" + wb + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The value is read right before the request and again after it. The status is required just
    // not to be 200: what matters here is that the change did not stay behind.
    std::string before = ws.Text(c.state);
    HttpResponse r = c.call();
    EXPECT_NE(r.status, 200) << r.body;
    EXPECT_EQ(ws.Text(c.state), before);
  }
  // A backup changes nothing in the database but its note of the last backup, which goes
  // with the event.
  schema::RecordBackup(ws.db(), ws.svc().Dir() / "snapshot.db", "manual");
  // The RecordBackup call above stands in no guard, so the test also requires it to return without
  // throwing when its event cannot be written.
  EXPECT_EQ(ws.Count("SELECT count(*) FROM service_meta WHERE name = 'last_backup'"), 0);
}

TEST(AuditTransactionTest, ARefusedChangeLeavesNoEvent) {
  Workspace ws;
  Actor eve = ws.NewUser("eve", "editor");
  Data(eve.Post(kWb + "/create", {{"name", "Plan"}, {"description", "d"}}));
  std::string wb = idOf(ws, "workbook", "Plan");
  // The single grant on the new workbook is the one its creator received, so deleting it would
  // leave the workbook with no admin.
  std::string grant = ws.Text("SELECT id FROM workbook_access WHERE workbook_id = ?", {wb});
  // Counted after the workbook is made, so that the event of its creation is part of the starting
  // number.
  int64_t before = ws.Count("SELECT count(*) FROM audit_event");
  // The rename is written, then the removal of the only admin refuses the whole update.
  auto r = eve.Post(kWb + "/update",
                    {{"id", wb}, {"name", "Renamed"}, {"acl", {{{"id", grant}, {"sys_action", "delete"}}}}});
  EXPECT_EQ(Code(r), "workbook_needs_admin");
  EXPECT_EQ(ws.Text("SELECT name FROM workbook WHERE id = ?", {wb}), "Plan");
  // Unlike a failed log-in, which is recorded as refused, a change that is turned down leaves
  // nothing in the trail.
  EXPECT_EQ(ws.Count("SELECT count(*) FROM audit_event"), before);
}

// ---- the trail's pages, filters and export ----

// The trail emptied (of the start's schema event), then `n` events written straight into
// it: actors a0..a2, objects o0..o4 in turn.
void seed(Workspace& ws, int n) {
  // Clears events left by earlier steps of the test as well, so users must be made before this is
  // called or the counts would no longer be exact.
  ws.db().Root().Exec("DELETE FROM audit_event");
  for (int i = 0; i < n; ++i) {
    // The three remainders run independently of each other, which lets filters be combined with a
    // known count. Event 7, for example, is by a1 (7 % 3), is "team.changed" because 7 is odd, and
    // is on o2 (7 % 5).
    db::WriteAuditEvent(ws.db().Root(), {.ActorId = "a" + std::to_string(i % 3),
                                         .ActorName = "A" + std::to_string(i % 3),
                                         .Action = i % 2 == 0 ? "workbook.locked" : "team.changed",
                                         .ObjectKind = i % 2 == 0 ? "workbook" : "team",
                                         .ObjectId = "o" + std::to_string(i % 5),
                                         .ObjectName = "O"});
  }
}

// Follows the cursors from the newest page until "next" is null and returns the events in the
// order received. `pages`, when given, gets the number of requests made. The limit of 100 requests
// keeps a cursor that never advances from looping for good; the caller's count then shows the
// failure.
std::vector<JsonValue> allPages(Actor& admin, const std::string& query, int* pages = nullptr) {
  std::vector<JsonValue> out;
  std::string cursor;
  int n = 0;
  do {
    // The cursor is sent every time, empty on the first request, which must mean the start of the
    // trail. With the query "actor=a1" the first address ends in "?actor=a1&cursor=", and with no
    // query in "?cursor=".
    std::string sep = query.empty() ? "?" : "?" + query + "&";
    auto page = Data(admin.Get("/view/api/audit" + sep + "cursor=" + cursor));
    EXPECT_LE(page["events"].size(), 100u);
    for (auto& e : page["events"]) out.push_back(e);
    cursor = page["next"].is_null() ? "" : page["next"].get<std::string>();
    ++n;
  } while (!cursor.empty() && n < 100);
  if (pages) *pages = n;
  return out;
}

TEST(AuditQueryTest, PagesFiltersAndExport) {
  Workspace ws;
  Actor admin = ws.NewUser("ada", "admin");
  Actor eve = ws.NewUser("eve", "editor");
  seed(ws, 250);

  // 250 events at up to 100 a page make pages of 100, 100 and 50. The third must say that nothing
  // follows, or a fourth request would be counted.
  int pages = 0;
  auto every = allPages(admin, "", &pages);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(every.size(), 250u);
  std::set<std::string> ids;
  for (size_t i = 0; i < every.size(); ++i) {
    ids.insert(every[i]["id"].get<std::string>());
    // Newest first.
    if (i > 0) {
      // Neighbours may carry the same time, so equality is allowed; the set of ids shows
      // separately that no event was repeated.
      EXPECT_GE(*db::ParseJSONTime(every[i - 1]["at"].get<std::string>()),
                *db::ParseJSONTime(every[i]["at"].get<std::string>()));
    }
  }
  EXPECT_EQ(ids.size(), 250u);  // no event twice across the pages

  struct Filter {
    std::string query;
    size_t count;
  };
  // The counts follow from seed(): a1 has i = 1, 4, ... 247, which is 83 events; o2 has 2, 7, ...
  // 247, which is 50; a0 with "team.changed" has 3, 9, ... 249, which is 42. An action ending in a
  // dot matches by its beginning. Each query runs against both the pages and the export, so the
  // two must filter alike.
  const Filter filters[] = {
      {"actor=a1", 83},                        // i % 3 == 1 for i < 250
      {"action=workbook.locked", 125},
      {"action=workbook.", 125},               // a kind: all its actions
      {"action=team.", 125},
      {"object=o2", 50},
      {"actor=a0&action=team.changed", 42},    // odd i with i % 3 == 0
      {"from=2000-01-01T00:00:00Z", 250},
      {"to=2000-01-01T00:00:00Z", 0},
  };
  for (const auto& f : filters) {
    SCOPED_TRACE(f.query);
    EXPECT_EQ(allPages(admin, f.query).size(), f.count);
    auto exported = admin.Get("/view/api/audit/export?" + f.query);
    EXPECT_EQ(exported.status, 200);
    EXPECT_EQ(exported.Header("content-type"), "application/x-ndjson; charset=utf-8");
    size_t lines = 0;
    std::string_view body = exported.body;
    while (!body.empty()) {
      size_t nl = body.find('\n');
      // The last line needs its newline as well. The check must end the test here: npos + 1 wraps
      // to 0, so remove_prefix would take nothing away and the loop would never finish. An empty
      // export, as for the "to" filter, skips the loop and counts 0 lines.
      ASSERT_NE(nl, std::string_view::npos);
      auto j = JsonValue::parse(body.substr(0, nl));
      EXPECT_TRUE(j.contains("action") && j.contains("actor") && j.contains("object")) << j;
      body.remove_prefix(nl + 1);
      ++lines;
    }
    EXPECT_EQ(lines, f.count);
  }

  // Refusals: a cursor the service did not make, a time that does not parse, a caller who
  // is no administrator.
  EXPECT_EQ(Code(admin.Get("/view/api/audit?cursor=bm90LWEtY3Vyc29y")), "invalid_input");
  EXPECT_EQ(Code(admin.Get("/view/api/audit?from=yesterday")), "invalid_input");
  EXPECT_NE(eve.Get("/view/api/audit").status, 200);
  EXPECT_NE(eve.Get("/view/api/audit/export").status, 200);
  // With no session the answer is 401; for the signed-in editor above, any status but 200 will do.
  EXPECT_EQ(ws.svc().Client().Get("/view/api/audit/export").status, 401);
}

// The trail emptied, then `n` events written in one transaction: event i by actor a(i % 3),
// "workbook.locked" for even i and "team.changed" for odd, its detail {"n": i, "pad": ...}
// of about `pad` bytes.
void seedMany(Workspace& ws, int n, size_t pad) {
  // As in seed(), users have to exist before this call. One transaction spares a commit for each
  // of the thousands of events, and "n" in the detail lets a test check the exact position of
  // every line.
  ws.db().Root().Exec("DELETE FROM audit_event");
  db::Transaction tx(ws.db());
  for (int i = 0; i < n; ++i) {
    db::WriteAuditEvent(tx.DB(), {.ActorId = "a" + std::to_string(i % 3),
                                  .ActorName = "A" + std::to_string(i % 3),
                                  .Action = i % 2 == 0 ? "workbook.locked" : "team.changed",
                                  .ObjectKind = i % 2 == 0 ? "workbook" : "team",
                                  .ObjectId = "o" + std::to_string(i % 5),
                                  .ObjectName = "O",
                                  .Detail = JsonValue{{"n", i}, {"pad", std::string(pad, 'x')}}.dump()});
  }
  tx.Commit();
}

// The lines of an export reply, each parsed; a line that does not parse fails the test.
std::vector<JsonValue> exportLines(const std::string& body) {
  std::vector<JsonValue> out;
  std::string_view rest = body;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    EXPECT_NE(nl, std::string_view::npos) << "a last line without its end";
    // Leaves the loop because npos + 1 would wrap to 0 and `rest` would never shrink. The check
    // before it is an EXPECT, since gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    if (nl == std::string_view::npos) break;
    out.push_back(JsonValue::parse(rest.substr(0, nl)));
    rest.remove_prefix(nl + 1);
  }
  return out;
}

TEST(AuditQueryTest, TheExportIsOneReplyReadAPageAtATime) {
  Workspace ws;
  Actor admin = ws.NewUser("ada", "admin");
  constexpr int kEvents = 20000;
  seedMany(ws, kEvents, 100);
  auto& exports = ws.svc().Service().auditExports();
  const size_t page = exports.PageEvents();
  ASSERT_LT(page * 10, static_cast<size_t>(kEvents));  // many pages, not one
  // pagesRead keeps adding up, so it is judged by its growth from here. The largest page and the
  // most bytes held are compared as they stand.
  auto before = exports.Stats();

  auto r = admin.Get("/view/api/audit/export");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "application/x-ndjson; charset=utf-8");
  EXPECT_EQ(r.Header("x-audit-next-cursor"), "");  // the whole trail, in this one reply
  auto lines = exportLines(r.body);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kEvents));
  // The longest line in bytes, newline included, measured on the raw body; the limit on held
  // memory below is worked out from it.
  size_t longest = 0;
  std::string_view rest = r.body;
  for (size_t at; (at = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(at + 1)) {
    longest = std::max(longest, at + 1);
  }
  // Every event once, newest first.
  for (size_t k = 0; k < lines.size(); ++k) {
    // Stricter than comparing times: the lines must be the exact reverse of the order of writing,
    // from n = 19999 down to 0, which also rules out gaps and repeats.
    ASSERT_EQ(lines[k]["detail"]["n"], kEvents - 1 - static_cast<int>(k)) << k;
    const int i = kEvents - 1 - static_cast<int>(k);
    EXPECT_EQ(lines[k]["actor"]["id"], "a" + std::to_string(i % 3));
    EXPECT_EQ(lines[k]["object"]["id"], "o" + std::to_string(i % 5));
  }

  // Read a page at a time, each page no larger than a page, and never more than a page of
  // lines and the pieces handed to the connection held at once.
  auto after = exports.Stats();
  // If a page held 500 events, for example, 20000 / 500 - 1 would ask for at least 39 page reads.
  // The upper limits then show that the reply was not gathered in memory first: one page of lines
  // plus an allowance of four pieces, and in any case less than a tenth of the body.
  EXPECT_GE(after.pagesRead - before.pagesRead, kEvents / page - 1);
  EXPECT_LE(after.largestPage, page);
  EXPECT_LE(after.mostHeldBytes, page * longest + 4 * (service::kExportPieceBytes + longest));
  EXPECT_LT(after.mostHeldBytes, r.body.size() / 10);
  // The client can have the whole reply before the service has counted the export as ended, so
  // this waits instead of checking once.
  EXPECT_TRUE(WaitFor([&] { return exports.Stats().running == 0; }, std::chrono::seconds(10)));

  // The filters, over many pages too: odd i with i % 3 == 1 (i % 6 == 1).
  auto filtered = exportLines(admin.Get("/view/api/audit/export?actor=a1&action=team.").body);
  // The matching events are 1, 7, ... 19999, so (20000 - 2) / 6 + 1 = 3334 lines. Newest first,
  // line k holds 19999 - 6k, and the last one holds 1.
  ASSERT_EQ(filtered.size(), static_cast<size_t>((kEvents - 2) / 6 + 1));
  for (size_t k = 0; k < filtered.size(); ++k) {
    EXPECT_EQ(filtered[k]["detail"]["n"], kEvents - 1 - 6 * static_cast<int>(k)) << k;
  }
  // From a page's cursor on: the events after that page.
  auto first = Data(admin.Get("/view/api/audit?object=o3"));
  auto rest3 = exportLines(
      admin.Get("/view/api/audit/export?object=o3&cursor=" + first["next"].get<std::string>()).body);
  // o3 has 20000 / 5 = 4000 events, and the first page took 100 of them, 19998 down to 19503. The
  // export therefore holds 3900 and begins with 19498, five below the page's last.
  ASSERT_EQ(rest3.size(), static_cast<size_t>(kEvents / 5 - 100));
  EXPECT_EQ(rest3.front()["detail"]["n"], first["events"].back()["detail"]["n"].get<int>() - 5);
}

TEST(AuditQueryTest, AnExportWhoseClientGoesAwayStopsReading) {
  Workspace ws;
  Actor admin = ws.NewUser("ada", "admin");
  // About 20 MB of lines: more than the sockets' buffers between the service and its client
  // can hold.
  constexpr int kEvents = 20000;
  seedMany(ws, kEvents, 1000);
  auto& exports = ws.svc().Service().auditExports();
  auto before = exports.Stats();
  // The raw connections need the port by itself, so it is cut from the base address after its last
  // colon.
  uint16_t port = static_cast<uint16_t>(std::stoi(ws.svc().Base().substr(ws.svc().Base().rfind(':') + 1)));
  // A raw connection has no cookie store, so the administrator's cookies are copied into the
  // hand-written request; without them the export would be refused.
  std::string cookies;
  for (const auto& [k, v] : admin.client->Cookies()) cookies += k + "=" + v + "; ";
  const std::string request =
      "GET /view/api/audit/export HTTP/1.1\r\nHost: x\r\nCookie: " + cookies + "\r\n\r\n";
  {
    // Clients that read the head and stop: as many exports as may run at once.
    std::vector<std::unique_ptr<RawConn>> conns;
    for (size_t i = 0; i < service::kMaxOpenExports; ++i) {
      auto& conn = conns.emplace_back(std::make_unique<RawConn>(port, 4096));
      ASSERT_TRUE(conn->connected());
      ASSERT_TRUE(conn->send(request));
      // One read of at most 4096 bytes shows that the export has begun. Nothing is read from the
      // connection afterwards, so the service's writes back up and the export stays open, which
      // the count of running exports and the 429 below depend on.
      std::string got = conn->readSome(4096);
      EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got.substr(0, 200);
    }
    EXPECT_EQ(exports.Stats().running, service::kMaxOpenExports);
    // One more waits for one of them to end.
    auto refused = admin.Get("/view/api/audit/export");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(JsonValue::parse(refused.body)["code"], "too_many_exports");
    for (auto& conn : conns) conn->reset();
  }
  // The exports end with their clients, having read a part of the trail only.
  ASSERT_TRUE(WaitFor([&] { return exports.Stats().running == 0; }, std::chrono::seconds(20)));
  // Reading to the end would take kEvents / PageEvents() pages for each export; together they must
  // stay under half of that. With a page of 500, for example, that means fewer than 20 pages an
  // export on average.
  size_t pages = exports.Stats().pagesRead - before.pagesRead;
  EXPECT_LT(pages, service::kMaxOpenExports * kEvents / exports.PageEvents() / 2);
  // And the next export runs.
  EXPECT_EQ(admin.Get("/view/api/audit/export?action=team.changed&actor=a0").status, 200);
}

TEST(AuditQueryTest, AWorkbooksActivityIsForItsAdmins) {
  Workspace ws;
  Actor eve = ws.NewUser("eve", "editor");
  Actor vic = ws.NewUser("vic", "editor");
  Data(eve.Post(kWb + "/create", {{"name", "Plan"}, {"description", "d"}}));
  Data(eve.Post(kWb + "/create", {{"name", "Other"}, {"description", "d"}}));
  std::string wb = idOf(ws, "workbook", "Plan");
  // vic gets access without becoming an admin, which the refusals at the end need. It also
  // supplies the "workbook.changed" event expected in the activity.
  Data(eve.Post(kWb + "/update", {{"id", wb}, {"acl", {{{"user", vic.id()}, {"role", "editor"}}}}}));
  Data(eve.Post(kWb + "/" + wb + "/content", {{"content", {{"a", 1}}}}));

  auto page = Data(eve.Get(kWb + "/" + wb + "/activity"));
  std::vector<std::string> actions;
  for (auto& e : page["events"]) {
    // A second workbook by the same user was created above, so its event would show up here if the
    // activity were not limited to this one.
    EXPECT_EQ(e["object"]["id"], wb);
    actions.push_back(e["action"]);
  }
  EXPECT_EQ(actions,
            (std::vector<std::string>{"content.saved", "workbook.changed", "workbook.created"}));
  // An editor of the workbook is not one of its admins.
  EXPECT_EQ(Code(vic.Get(kWb + "/" + wb + "/activity")).empty(), false);
  EXPECT_NE(vic.Get(kWb + "/" + wb + "/activity").status, 200);
}

// ---- retention ----

TEST(AuditRetentionTest, PurgeDeletesOldEventsAndSaysSo) {
  // The service's own sweep (at its start, on a thread of its own) keeps a century: it
  // finds nothing this test makes old.
  TestServiceOptions o;
  o.env["TESSARINE_AUDIT_DAYS"] = "36500";
  Workspace ws(std::move(o));
  // Three events on o0, o1 and o2. Ageing o1 to 400 days puts it alone beyond the 365-day limit
  // used below.
  seed(ws, 3);
  ws.db().Root().Exec("UPDATE audit_event SET created_date = ? WHERE object_id = 'o1'",
                      {db::Now() - std::chrono::hours(24 * 400)});
  // The scope is made with no user, and the purge event is then expected under the name "system".
  auto scope = domain::Scope::For(ws.db(), nullptr);
  EXPECT_EQ(domain::audit::Purge(scope, db::Now() - std::chrono::hours(24 * 365)), 1);
  EXPECT_EQ(ws.Count("SELECT count(*) FROM audit_event WHERE object_id = 'o1'"), 0);
  // The purge writes an event of its own into the trail it has just cut, so that one is left out
  // when counting the survivors.
  EXPECT_EQ(ws.Count("SELECT count(*) FROM audit_event WHERE object_id <> 'o1' AND action <> "
                     "'audit.purged'"),
            2);
  auto purged = ws.Rows("SELECT actor_id, actor_name, detail FROM audit_event WHERE action = "
                        "'audit.purged'");
  ASSERT_EQ(purged.size(), 1u);
  EXPECT_EQ(purged[0][0], "system");
  EXPECT_EQ(purged[0][1], "system");
  auto detail = JsonValue::parse(purged[0][2]);
  EXPECT_EQ(detail["events"], 1);
  EXPECT_TRUE(db::ParseJSONTime(detail["before"].get<std::string>()).has_value());
  // Nothing old left: nothing deleted, nothing recorded.
  EXPECT_EQ(domain::audit::Purge(scope, db::Now() - std::chrono::hours(24 * 365)), 0);
  EXPECT_EQ(ws.Count("SELECT count(*) FROM audit_event WHERE action = 'audit.purged'"), 1);
}

TEST(AuditRetentionTest, TheSweepPurgesOnItsOwnAndTheSettingIsChecked) {
  TestServiceOptions o;
  o.env["TESSARINE_AUDIT_DAYS"] = "36500";
  Workspace ws(std::move(o));
  // Events on o0 and o1; o0 is then made 40 days old, past the 30 days of the sweep below but well
  // within the service's own century.
  seed(ws, 2);
  ws.db().Root().Exec("UPDATE audit_event SET created_date = ? WHERE object_id = 'o0'",
                      {db::Now() - std::chrono::hours(24 * 40)});
  {
    // A sweep that keeps 30 days, every 20 ms.
    app::AuditSweep sweep(ws.db(), 30, std::chrono::milliseconds(20));
    // The sweep works in the background, so the test polls until the old event is gone and gives
    // up after ten seconds; the count after the block then reports the failure. The sweep object
    // ends with the block, before the final counts are taken.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ws.Count("SELECT count(*) FROM audit_event WHERE object_id = 'o0'") > 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_EQ(ws.Count("SELECT count(*) FROM audit_event WHERE object_id = 'o0'"), 0);
  EXPECT_EQ(ws.Count("SELECT count(*) FROM audit_event WHERE object_id = 'o1'"), 1);
  // The sweep may have run several times by now. There is still one record, because a run that
  // finds nothing old writes none.
  EXPECT_EQ(ws.Count("SELECT count(*) FROM audit_event WHERE action = 'audit.purged'"), 1);

  // With the variable unset, 365 days apply.
  EXPECT_EQ(app::AuditDaysSetting(core::Environment()), 365);
  EXPECT_EQ(app::AuditDaysSetting(core::Environment(std::map<std::string, std::string>{{"TESSARINE_AUDIT_DAYS", "30"}})), 30);
  // Zero, a negative number, plain text, a number with a letter after it, and one day more than
  // the 36500 that the tests above use.
  for (const char* bad : {"0", "-1", "abc", "30d", "36501"}) {
    // The setting ends the process when it is refused, so EXPECT_EXIT runs the call in a child
    // process. It must exit with code 1 and name the variable in its error output.
    EXPECT_EXIT(app::AuditDaysSetting(core::Environment(std::map<std::string, std::string>{{"TESSARINE_AUDIT_DAYS", bad}})),
                ::testing::ExitedWithCode(1), "TESSARINE_AUDIT_DAYS")
        << bad;
  }
}

}  // namespace
}  // namespace tessarine::testing
