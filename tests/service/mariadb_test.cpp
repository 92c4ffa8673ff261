// The service on a MariaDB server: the schema layer against information_schema, a server
// restarted under a running service, and two service processes sharing one database.
// Case groups: MariaDbSchemaTest*, MariaDbFaultTest*, MariaDbInstancesTest*.
// They run in ctest's "mariadb:" set, against the server the run starts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <future>
#include <thread>

#include "schema/schema.hpp"
#include "service/live_stream.hpp"
#include "service/workspace_fixture.hpp"
#include "support/network.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

namespace tessarine::testing {
namespace {

using namespace std::chrono_literals;

const std::string kWb = "/view/api/workbook";

MariaDbAccess server() {
  auto s = SharedMariaDb();
  if (!s) {
    ADD_FAILURE() << "no MariaDB server for this run (TESSARINE_TEST_MARIADB)";
    return {};
  }
  return *s;
}

// The service of a test on schema `name` of `s` (a new schema when empty).
TestServiceOptions on(const MariaDbAccess& s, const std::string& name) {
  TestServiceOptions o;
  o.env = s.Env(name);
  return o;
}

std::vector<std::string> column(Workspace& ws, const std::string& sql) {
  std::vector<std::string> out;
  for (auto& r : ws.Rows(sql)) out.push_back(r.at(0));
  return out;
}

std::string pendingChanges(db::Database& db) {
  auto r = schema::ShowSchemaChanges(db);
  EXPECT_FALSE(r.Error) << *r.Error;
  return r.Value.is_string() ? r.Value.get<std::string>() : "<none>";
}

int runScript(const std::string& command, const std::string& dir) {
  // A private server starts from a copy of the shared server's fresh data folder.
  std::string tmpl;
  if (const char* shared = std::getenv("TESSARINE_TEST_MARIADB")) {
    tmpl = "TESSARINE_MARIADB_TEMPLATE='" + std::string(shared) + "/template' ";
  }
  // Over TCP: the faults test reaches its server by address and port.
  std::string line = tmpl + "TESSARINE_MARIADB_TCP=1 bash '" + std::string(TESSARINE_MARIADB_SCRIPT) + "' " + command +
                     " '" + dir + "' >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- schema ----

// "table.index:non-unique:columns" of every key the MySQL files declare, in the order
// information_schema lists them (by table, then index name as the server sorts them).
std::vector<std::string> declaredKeys() {
  std::vector<std::string> out;
  for (const auto& t : schema::mysql::ParseDDL(schema::readFiles(db::MysqlDialect().SchemaFolder))) {
    for (const auto& ix : t.Indexes) {
      std::string cols;
      for (const auto& c : ix.Columns) cols += (cols.empty() ? "" : ",") + c;
      out.push_back(t.Name + "." + ix.Name + ":" + (ix.Unique ? "0" : "1") + ":" + cols);
    }
  }
  // The server sorts names as its general collation does: case folded to capitals, so
  // "PRIMARY" falls among the lower-case names and "_" after every letter.
  std::ranges::sort(out, [](const std::string& a, const std::string& b) {
    return std::ranges::lexicographical_compare(a, b, [](char x, char y) {
      return std::toupper(static_cast<unsigned char>(x)) <
             std::toupper(static_cast<unsigned char>(y));
    });
  });
  return out;
}

TEST(MariaDbSchemaTest, FreshDatabaseGetsEveryTableAndASecondStartChangesNothing) {
  MariaDbAccess s = server();
  std::string name = CreateSchema(s);
  std::string dump;
  {
    LogCapture logs;
    Workspace ws(on(s, name));
    EXPECT_TRUE(logs.Contains("Initiaizing the database"));
    EXPECT_TRUE(logs.Contains("Database initialization successful"));
    EXPECT_EQ(column(ws,
                     "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                     "DATABASE() ORDER BY TABLE_NAME"),
              schema::DeclaredTables(db::MysqlDialect().SchemaFolder));
    // Keys: name, uniqueness and columns of each, as the files declare them.
    EXPECT_EQ(
        column(
            ws,
            "SELECT CONCAT(TABLE_NAME, '.', INDEX_NAME, ':', NON_UNIQUE, ':', "
            "GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX)) FROM information_schema.STATISTICS "
            "WHERE TABLE_SCHEMA = DATABASE() GROUP BY TABLE_NAME, INDEX_NAME, NON_UNIQUE "
            "ORDER BY TABLE_NAME, INDEX_NAME"),
        declaredKeys());
    // MariaDB's name for the files' collation.
    EXPECT_EQ(column(ws,
                     "SELECT DISTINCT TABLE_COLLATION FROM information_schema.TABLES WHERE "
                     "TABLE_SCHEMA = DATABASE()"),
              std::vector<std::string>{"utf8mb4_uca1400_ai_ci"});
    EXPECT_EQ(pendingChanges(ws.db()), "");
    dump = schema::ShowSchema(ws.db()).Value.get<std::string>();
    EXPECT_NE(dump.find("CREATE TABLE `workbook_content`"), std::string::npos) << dump;
  }
  {
    LogCapture logs;
    Workspace again(on(s, name));
    EXPECT_TRUE(logs.Contains("No database updates required"));
    EXPECT_FALSE(logs.Contains("Initiaizing the database"));
    EXPECT_EQ(schema::ShowSchema(again.db()).Value.get<std::string>(), dump);
  }
  DropSchema(s, name);
}

TEST(MariaDbSchemaTest, AddedColumnAndChangedIndexMigrateWithDataKept) {
  MariaDbAccess s = server();
  std::string name = CreateSchema(s);
  {
    Workspace ws(on(s, name));
    Actor ann = ws.NewUser("ann", "manager");
    auto made = Data(ann.Post("/view/api/team/create", {{"name", "T1"}, {"description", "kept"}}));
    ASSERT_TRUE(made.is_object());
    // The live schema falls behind the files: a column missing, an index no longer unique.
    ws.db().Root().Exec("ALTER TABLE `team` DROP COLUMN `is_active`");
    ws.db().Root().Exec(
        "ALTER TABLE `user` DROP INDEX `user_email_u`, ADD KEY `user_email_u` (`email`)");
    std::string pending = pendingChanges(ws.db());
    EXPECT_NE(pending.find("ADD COLUMN `is_active` tinyint(1) NOT NULL DEFAULT '1' AFTER "
                           "`description`"),
              std::string::npos)
        << pending;
    EXPECT_NE(pending.find("DROP INDEX `user_email_u`, ADD UNIQUE KEY `user_email_u` (`email`)"),
              std::string::npos)
        << pending;
  }
  {
    LogCapture logs;
    Workspace ws(on(s, name));
    EXPECT_TRUE(logs.Contains("Updating the database schema successful"));
    EXPECT_EQ(pendingChanges(ws.db()), "");
    EXPECT_EQ(ws.Rows("SELECT name, description, is_active FROM `team`"),
              (std::vector<std::vector<std::string>>{{"T1", "kept", "1"}}));
    EXPECT_EQ(ws.Count("SELECT COUNT(*) FROM `user` WHERE email = 'ann@example.test'"), 1);
    // The index is unique again.
    db::User dup;
    dup.Name = "Ann again";
    dup.Email = "ann@example.test";
    dup.Role = "editor";
    try {
      db::Insert(ws.db().Root(), dup);
      ADD_FAILURE() << "a second account with the same e-mail was stored";
    } catch (const db::DbError& e) {
      EXPECT_TRUE(e.IsDuplicateKey()) << e.what();
      EXPECT_EQ(e.code(), 1062);
    }
  }
  DropSchema(s, name);
}

TEST(MariaDbSchemaTest, ExtraTableIsASkippedDropAndSurvives) {
  Workspace ws;
  ws.db().Root().Exec("CREATE TABLE `notes` (`id` int NOT NULL, PRIMARY KEY (`id`))");
  ws.db().Root().Exec("INSERT INTO `notes` (`id`) VALUES (7)");
  EXPECT_EQ(pendingChanges(ws.db()), "DROP TABLE `notes`");
  std::string printed;
  schema::Schema sc = schema::OpenSchema(&ws.db(), ws.db().Config(), schema::Mode::kApply,
                                         [&](std::string_view t) { printed += t; });
  sc.ApplyDDLs(sc.GetDeltaDDLs());
  EXPECT_EQ(printed, "-- Apply --\n-- Skipped: DROP TABLE `notes`;\n");
  EXPECT_EQ(ws.Count("SELECT COUNT(*) FROM `notes`"), 1);
}

// ---- faults ----

// The server goes down and comes back while the service runs: requests in between fail with
// a clear error, later requests succeed on new connections, and every save acknowledged
// before is there.
TEST(MariaDbFaultTest, ServerRestartedWhileTheServiceRuns) {
  // Its own network where the system allows: the server's port stays free for its restart.
  EnterPrivateNetwork();
  std::string dir = MakeTempDir("mariadb-fault").string();
  ASSERT_EQ(runScript("start", dir), 0);
  MariaDbAccess s;
  {
    std::ifstream env(dir + "/env"), pw(dir + "/password");
    std::string line;
    while (std::getline(env, line)) {
      if (line.starts_with("MARIADB_PORT="))
        s.port = static_cast<uint16_t>(std::stoi(line.substr(13)));
    }
    std::getline(pw, s.password);
  }
  s.socket = dir + "/mysqld.sock";
  std::string name = CreateSchema(s);
  {
    // Over TCP this time: DB_HOST and DB_PORT.
    TestServiceOptions o;
    o.env = {{"DB_TYPE", "mysql"}, {"DB_HOST", "127.0.0.1"},    {"DB_PORT", std::to_string(s.port)},
             {"DB_USER", s.user},  {"DB_PASSWORD", s.password}, {"DB_NAME", name},
             {"SECURE_SESSION_KEY", std::string(64, 'd')}};
    Workspace ws(o);
    Actor ann = ws.NewUser("ann", "editor");
    std::string wb = Data(ann.Post(kWb + "/create", {{"name", "w"}, {"description", "d"}}))["id"];
    // Several connections in the pool, all of which the restart will cut.
    std::vector<std::future<long>> warm;
    for (int i = 0; i < 4; ++i) {
      warm.push_back(std::async(std::launch::async, [&] {
        HttpClient c = *ann.client;
        return c.RequestWithCSRF("GET", kWb + "/" + wb + "/content").status;
      }));
    }
    for (auto& f : warm) EXPECT_EQ(f.get(), 200);
    ASSERT_EQ(Data(ann.Post(kWb + "/" + wb + "/content", {{"content", {{"v", 1}}}}))["content"],
              JsonValue({{"v", 1}}));

    HttpClient anyone = ws.svc().Client();
    EXPECT_EQ(anyone.Get("/readyz").status, 200);

    ASSERT_EQ(runScript("stop", dir), 0);
    {
      // Every route that needs the database answers the outage as one: never "no access",
      // "not found" or "invalid input". The log says what failed; the reply does not.
      LogCapture logs;
      const std::vector<std::pair<std::string, std::string>> calls = {
          {"GET", "/view/api/team/list"},
          {"GET", kWb + "/" + wb + "/content"},
          {"GET", kWb + "/" + wb},
          {"GET", kWb + "/list/my"},
          {"POST", kWb + "/" + wb + "/content"},
          {"GET", kWb + "/" + wb + "/lock"},
          {"POST", kWb + "/create"},
          {"GET", "/view/api/workbook/recent"},
      };
      for (const auto& [method, path] : calls) {
        HttpResponse down =
            method == "GET"
                ? ann.Get(path)
                : ann.Post(path, {{"content", {{"v", 2}}}, {"name", "n"}, {"description", "d"}});
        EXPECT_EQ(down.status, 503) << method << " " << path << ": " << down.body;
        EXPECT_EQ(JsonValue::parse(down.body).value("code", ""), "database_unavailable")
            << method << " " << path << ": " << down.body;
        EXPECT_EQ(down.Header("retry-after"), "5") << path;
        EXPECT_EQ(down.body.find(name), std::string::npos) << down.body;
      }
      EXPECT_TRUE(logs.Contains("database unavailable"));
      EXPECT_TRUE(logs.Contains("cannot connect to the database " + name));
      // The process still answers; the database does not.
      EXPECT_EQ(anyone.Get("/healthz").status, 200);
      auto notReady = anyone.Get("/readyz");
      EXPECT_EQ(notReady.status, 503) << notReady.body;
      EXPECT_EQ(notReady.body.find(name), std::string::npos) << notReady.body;
      // Health polls are not in the access log.
      for (const auto& line : logs.Lines()) {
        EXPECT_EQ(line.find("/healthz"), std::string::npos) << line;
        EXPECT_EQ(line.find("/readyz"), std::string::npos) << line;
      }
    }

    ASSERT_EQ(runScript("start", dir), 0);
    EXPECT_EQ(anyone.Get("/readyz").status, 200);
    for (int i = 0; i < 6; ++i) {
      auto back = ann.Get(kWb + "/" + wb + "/content");
      ASSERT_EQ(back.status, 200) << "request " << i << " after the restart: " << back.body;
      EXPECT_EQ(Data(back)["content"], JsonValue({{"v", 1}}));
    }
    EXPECT_EQ(Data(ann.Post(kWb + "/" + wb + "/content", {{"content", {{"v", 3}}}}))["content"],
              JsonValue({{"v", 3}}));
    EXPECT_EQ(Data(ann.Get(kWb + "/" + wb + "/content"))["content"], JsonValue({{"v", 3}}));
  }
  runScript("clean", dir);
}

// ---- concurrency on one server ----

// Saves and lock requests on one workbook take their row locks in the same order: under a
// crowd of both, none is ever chosen as a deadlock victim (no retry for a conflict), and every
// request gets its proper answer.
TEST(MariaDbConcurrencyTest, SavesAndLocksOfOneWorkbookNeverDeadlock) {
  Workspace ws;
  Actor ann = ws.NewUser("ann", "editor");
  Actor bob = ws.NewUser("bob", "editor");
  std::string wb = Data(ann.Post(kWb + "/create", {{"name", "w"}, {"description", "d"}}))["id"];
  Data(ann.Post(kWb + "/update", {{"id", wb}, {"acl", {{{"user", bob.id()}, {"role", "editor"}}}}}));
  LogCapture logs;
  std::atomic<int> unexpected{0};
  auto run = [&](Actor& who, bool saves) {
    HttpClient c = *who.client;
    for (int i = 0; i < 40; ++i) {
      if (saves) {
        // A save while the other person holds the lock is refused: a proper answer too.
        auto r = c.PostJSON(kWb + "/" + wb + "/content", {{"content", {{"i", i}}}});
        if (r.status != 200 &&
            JsonValue::parse(r.body).value("code", "") != "wb_locked_by_another") {
          ++unexpected;
        }
      } else {
        auto r = c.RequestWithCSRF("GET", kWb + "/" + wb + "/lock");
        if (r.status == 200) {
          if (c.PostJSON(kWb + "/" + wb + "/unlock", JsonValue::object()).status != 200) ++unexpected;
        } else if (JsonValue::parse(r.body).value("code", "") != "wb_already_locked") {
          ++unexpected;
        }
      }
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(run, std::ref(ann), true);
  threads.emplace_back(run, std::ref(bob), true);
  threads.emplace_back(run, std::ref(ann), false);
  threads.emplace_back(run, std::ref(bob), false);
  for (auto& t : threads) t.join();
  EXPECT_EQ(unexpected, 0);
  EXPECT_FALSE(logs.Contains("database retry"));
  EXPECT_FALSE(logs.Contains("Deadlock"));
}

// Two first visits of one person race to create their recent list: both land in it.
TEST(MariaDbConcurrencyTest, RacingFirstVisitsBothJoinTheRecentList) {
  for (int round = 0; round < 5; ++round) {
    Workspace ws;
    Actor ann = ws.NewUser("ann", "editor");
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
      ids.push_back(Data(ann.Post(kWb + "/create", {{"name", "w" + std::to_string(i)},
                                                     {"description", "d"}}))["id"]);
    }
    std::vector<std::future<long>> visits;
    for (const auto& id : ids) {
      visits.push_back(std::async(std::launch::async, [&, id] {
        HttpClient c = *ann.client;
        return c.PostJSON("/view/api/recent/add", {{"entity", "workbook"}, {"id", id}}).status;
      }));
    }
    for (auto& v : visits) EXPECT_EQ(v.get(), 200) << "round " << round;
    auto recent = Data(ann.Get(kWb + "/recent"));
    EXPECT_EQ(recent.size(), ids.size()) << recent.dump();
  }
}

// ---- several instances ----

class MariaDbInstancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Its own network where the system allows: the ports chosen cannot be taken meanwhile.
    EnterPrivateNetwork();
    s_ = server();
    schema_ = CreateSchema(s_);
    dir_ = MakeTempDir("instances");
    for (int i = 0; i < 2; ++i) {
      ports_[i] = FreePort();
      auto env = s_.Env(schema_);
      env["PORT"] = std::to_string(ports_[i]);
      env["XDG_CONFIG_HOME"] = (dir_ / std::to_string(i)).string();
      env["SECURE_SESSION_KEY"] = std::string(64, 'a');
      env["HOME"] = dir_.string();
      // Instance 1 asks the database at every request; instance 0 keeps answers for the
      // default few seconds.
      if (i == 1) env["TESSARINE_ACCOUNT_CACHE_MS"] = "0";
      procs_[i] =
          std::make_unique<ChildProcess>(TESSARINE_SERVER_EXE, std::vector<std::string>{}, env);
      ASSERT_TRUE(procs_[i]->WaitForStderr("Listening on localhost:", 30s)) << procs_[i]->Stderr();
      ASSERT_TRUE(WaitForPort(ports_[i], 10s));
    }
  }
  void TearDown() override {
    for (auto& p : procs_) {
      if (!p) continue;
      p->Signal(SIGTERM);
      p->Wait(10s);
    }
    DropSchema(s_, schema_);
    std::filesystem::remove_all(dir_);
  }
  HttpClient client(int i) { return HttpClient("http://127.0.0.1:" + std::to_string(ports_[i])); }
  // A local account made on instance 0, signed in on instance `i`; `id` takes its id.
  HttpClient signedIn(int i, const std::string& email, std::string* id = nullptr) {
    HttpClient maker = client(0);
    auto made =
        maker.PostJSON("/view/api/user/create",
                       {{"name", email}, {"email", email}, {"password", "pw-secret-1"}}, false);
    EXPECT_EQ(made.status, 200) << made.body;
    HttpClient c = client(i);
    auto login =
        c.PostJSON("/view/api/user/login", {{"email", email}, {"password", "pw-secret-1"}}, false);
    EXPECT_EQ(login.status, 200) << login.body;
    if (id != nullptr) *id = JsonValue::parse(login.body)["data"].value("id", "");
    return c;
  }

  MariaDbAccess s_;
  std::string schema_;
  std::filesystem::path dir_;
  uint16_t ports_[2] = {0, 0};
  std::unique_ptr<ChildProcess> procs_[2];
};

TEST_F(MariaDbInstancesTest, SessionFromOneIsAcceptedByTheOther) {
  HttpClient onB = signedIn(1, "ann@example.test");
  HttpClient onA = client(0);
  onA.Get("/view/api/app/init");
  EXPECT_EQ(onA.RequestWithCSRF("GET", "/view/api/team/list").status, 401);
  onA.Cookies() = onB.Cookies();
  onA.Get("/view/api/app/init");
  auto made = onA.PostJSON(kWb + "/create", {{"name", "W"}, {"description", "made on A"}});
  ASSERT_EQ(made.status, 200) << made.body;
  std::string wb = JsonValue::parse(made.body)["data"]["id"];
  auto read = onB.RequestWithCSRF("GET", kWb + "/" + wb);
  EXPECT_EQ(read.status, 200) << read.body;
  EXPECT_NE(read.body.find("made on A"), std::string::npos) << read.body;
}

// The same browser session sent to instance `i`.
HttpClient sameSession(HttpClient& c, HttpClient other) {
  other.Cookies() = c.Cookies();
  return other;
}

// The status of GET `path` for `c`, asked again every 50 ms while it is `from` (for at most
// 10 seconds): what an instance answers once its few seconds of memory have lapsed.
// (Each ask is made with a copy of `c`: a refusal clears the cookie of the one that gets it.)
int statusOnceChanged(const HttpClient& c, const std::string& path, int from) {
  int status = from;
  WaitFor(
      [&] {
        HttpClient copy = c;
        status = copy.RequestWithCSRF("GET", path).status;
        return status != from;
      },
      10s, 50ms);
  return status;
}

TEST_F(MariaDbInstancesTest, AccountChangesAndLogOutReachEveryInstance) {
  HttpClient boss = signedIn(0, "boss@example.test");  // the first account: the admin
  std::string edId;
  HttpClient edOnB = signedIn(1, "ed@example.test", &edId);
  HttpClient edOnA = sameSession(edOnB, client(0));
  const std::string list = kWb + "/list/my";
  ASSERT_EQ(edOnA.RequestWithCSRF("GET", list).status, 200);
  ASSERT_EQ(edOnB.RequestWithCSRF("GET", list).status, 200);
  auto version = [&] {
    auto found = boss.RequestWithCSRF("GET", "/view/api/user/list?q=ed@");
    return JsonValue::parse(found.body)["data"]["users"][0]["version"].get<int>();
  };

  // Deactivated through A: refused at once by A (its own change) and by B (no memory).
  auto off = boss.PostJSON("/view/api/user/update",
                           {{"id", edId}, {"version", version()}, {"isActive", false}});
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(statusOnceChanged(edOnA, list, 0), 401);
  EXPECT_EQ(statusOnceChanged(edOnB, list, 0), 401);

  // Made active again and admin through B: A follows within its few seconds.
  HttpClient bossOnB = sameSession(boss, client(1));
  auto on = bossOnB.PostJSON("/view/api/user/update", {{"id", edId},
                                                       {"version", version()},
                                                       {"isActive", true},
                                                       {"role", "admin"}});
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_EQ(statusOnceChanged(edOnB, "/view/api/user/list", 0), 200);
  EXPECT_EQ(statusOnceChanged(edOnA, "/view/api/user/list", 401), 200);

  // Logged out on B: the same cookie is refused by B at once and by A within its memory.
  HttpClient kept = edOnB;
  ASSERT_EQ(edOnB.RequestWithCSRF("POST", "/view/api/logout").status, 200);
  EXPECT_EQ(statusOnceChanged(kept, list, 0), 401);
  EXPECT_EQ(statusOnceChanged(edOnA, list, 200), 401);
}

TEST_F(MariaDbInstancesTest, RacingLockRequestsToBothLeaveExactlyOneHolder) {
  HttpClient ann = signedIn(0, "ann@example.test");
  std::string bobId;
  HttpClient bob = signedIn(1, "bob@example.test", &bobId);
  ASSERT_FALSE(bobId.empty());
  for (int round = 0; round < 8; ++round) {
    auto made = ann.PostJSON(kWb + "/create",
                             {{"name", "r" + std::to_string(round)}, {"description", "d"}});
    std::string wb = JsonValue::parse(made.body)["data"]["id"];
    auto granted = ann.PostJSON(kWb + "/update",
                                {{"id", wb}, {"acl", {{{"user", bobId}, {"role", "editor"}}}}});
    ASSERT_EQ(granted.status, 200) << granted.body;
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto lockOn = [&](HttpClient& c) {
      return std::async(std::launch::async, [&c, start, wb] {
        HttpClient mine = c;
        start.wait();
        return mine.RequestWithCSRF("GET", kWb + "/" + wb + "/lock");
      });
    };
    auto a = lockOn(ann);
    auto b = lockOn(bob);
    go.set_value();
    HttpResponse ra = a.get(), rb = b.get();
    int wins = (ra.status == 200) + (rb.status == 200);
    EXPECT_EQ(wins, 1) << ra.body << "\n" << rb.body;
    for (auto* r : {&ra, &rb}) {
      if (r->status != 200) EXPECT_EQ(Code(*r), "wb_already_locked") << r->body;
    }
    auto read = ann.RequestWithCSRF("GET", kWb + "/" + wb + "/content");
    std::string holder = JsonValue::parse(read.body)["data"].value("lockedBy", "");
    EXPECT_EQ(holder.empty(), false) << read.body;
  }
}

TEST_F(MariaDbInstancesTest, SaveThroughOneIsReadBackThroughTheOther) {
  HttpClient ann = signedIn(0, "ann@example.test");
  auto made = ann.PostJSON(kWb + "/create", {{"name", "shared"}, {"description", "d"}});
  std::string wb = JsonValue::parse(made.body)["data"]["id"];
  HttpClient annOnB = client(1);
  annOnB.Cookies() = ann.Cookies();
  annOnB.Get("/view/api/app/init");
  std::string doc = R"({"sheets":[{"name":"Ünïcödé ✓","rows":[1,2.5,-3e7]}],"x":null})";
  auto saved = ann.Request(
      "POST", kWb + "/" + wb + "/content", R"({"content":)" + doc + "}",
      {{"Content-Type", "application/json"}, {"X-CSRF-TOKEN", ann.Cookies()["csrf_token"]}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  auto read = annOnB.RequestWithCSRF("GET", kWb + "/" + wb + "/content");
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(JsonValue::parse(read.body)["data"]["content"], JsonValue::parse(doc));
}

// A change made through one instance reaches the streams held by the other through the
// database, within the 2 seconds a person may wait (it reads the changes once a second).
TEST_F(MariaDbInstancesTest, LiveChangesOnOneReachTheStreamsOfTheOther) {
  constexpr auto kAcross = 2s;
  HttpClient ann = signedIn(0, "ann@example.test");
  std::string bobId;
  HttpClient bob = signedIn(1, "bob@example.test", &bobId);
  auto made = ann.PostJSON(kWb + "/create", {{"name", "live"}, {"description", "d"}});
  std::string wb = JsonValue::parse(made.body)["data"]["id"];
  auto granted =
      ann.PostJSON(kWb + "/update", {{"id", wb}, {"acl", {{{"user", bobId}, {"role", "viewer"}}}}});
  ASSERT_EQ(granted.status, 200) << granted.body;
  const std::string path = kWb + "/" + wb + "/events";
  LiveStream onB(ports_[1], bob, path);
  ASSERT_EQ(onB.Status(), 200) << onB.Head();
  LiveStream onA(ports_[0], ann, path + "?mode=editing");
  ASSERT_EQ(onA.Status(), 200) << onA.Head();
  auto both = [](const StreamEvent& e) {
    if (e.event != "presence") return false;
    auto p = People(e);
    return std::find(p.begin(), p.end(), "ann@example.test:editing") != p.end() &&
           std::find(p.begin(), p.end(), "bob@example.test:viewing") != p.end();
  };
  EXPECT_TRUE(onB.WaitEvent(both, kAcross)) << onB.Body();
  EXPECT_TRUE(onA.WaitEvent(both, kAcross)) << onA.Body();

  auto locked = ann.RequestWithCSRF("GET", kWb + "/" + wb + "/lock");
  ASSERT_EQ(locked.status, 200) << locked.body;
  StreamEvent taken;
  EXPECT_TRUE(onB.WaitEvent(
      [](const StreamEvent& e) { return e.event == "lock" && e.data["change"] == "taken"; },
      kAcross, &taken))
      << onB.Body();
  EXPECT_EQ(taken.data["holder"]["name"], "ann@example.test");

  auto saved = ann.PostJSON(kWb + "/" + wb + "/content", {{"content", {{"v", 2}}}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(onB.WaitEvent(
      [](const StreamEvent& e) { return e.event == "saved" && e.data["contentVersion"] == 2; },
      kAcross))
      << onB.Body();

  // Bob leaves B: A's stream sees him go.
  onB.Close();
  EXPECT_TRUE(onA.WaitEvent(
      [](const StreamEvent& e) {
        return e.event == "presence" && People(e) == std::vector<std::string>{"ann@example.test:editing"};
      },
      kAcross))
      << onA.Body();

  // Access removed on A ends Bob's stream on B.
  LiveStream again(ports_[1], bob, path);
  ASSERT_EQ(again.Status(), 200);
  auto acl = JsonValue::parse(ann.RequestWithCSRF("GET", kWb + "/" + wb + "/acl/list").body);
  std::string grant;
  for (const auto& a : acl["data"]) {
    if (a.value("user", "") == bobId) grant = a["id"];
  }
  ASSERT_FALSE(grant.empty());
  auto removed = ann.PostJSON(
      kWb + "/update", {{"id", wb}, {"acl", {{{"id", grant}, {"sys_action", "delete"}}}}});
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_TRUE(again.WaitEvent(
      [](const StreamEvent& e) { return e.event == "access" && e.data["role"].is_null(); }, kAcross))
      << again.Body();
  EXPECT_TRUE(again.WaitClosed(kAcross));
}

}  // namespace
}  // namespace tessarine::testing
