// Database failures on a real MariaDB server, one per class of the server's errors, each
// provoked by a change made by hand: the reply's status and code follow the class, the
// database's own text stays in the log. Also readiness on a server that turns read-only, and
// writes the server refuses (read-only, a right taken away).
// Case groups: MariaDbErrorClassTest (the shared server), MariaDbReadinessTest (a private one).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <thread>

#include "service/workspace_fixture.hpp"

namespace tessarine::testing {
namespace {

using namespace std::chrono_literals;

struct ClassCase {
  const char* name;
  const char* byHand;  // the change made to the schema
  const char* undo;
  std::function<HttpResponse(Actor&)> request;
  int status;
  std::string code;
  std::vector<std::string> notInReply;  // the database's words
  std::string inLog;
};

TEST(MariaDbErrorClassTest, EachClassIsAnsweredByItsKindWithoutTheDatabasesText) {
  Workspace ws;
  Actor ann = ws.NewUser("ann", "manager");
  const std::string wb = Data(ann.Post("/view/api/workbook/create",
                                       {{"name", "w"}, {"description", "d"}}))["id"];
  auto createWorkbook = [](Actor& a) {
    return a.Post("/view/api/workbook/create", {{"name", "n"}, {"description", "d"}});
  };
  auto createTeam = [](const std::string& name, const std::string& description) {
    return [=](Actor& a) {
      return a.Post("/view/api/team/create", {{"name", name}, {"description", description}});
    };
  };
  const ClassCase cases[] = {
      {"a NOT NULL column without a default (1364)",
       "ALTER TABLE `workbook` ADD COLUMN `added_by_hand` varchar(10) NOT NULL",
       "ALTER TABLE `workbook` DROP COLUMN `added_by_hand`", createWorkbook, 503,
       "database_unavailable", {"added_by_hand", "default value"}, "1364"},
      {"a history column without a default: every save (1364)",
       "ALTER TABLE `workbook_history` ADD COLUMN `added_by_hand` int NOT NULL",
       "ALTER TABLE `workbook_history` DROP COLUMN `added_by_hand`",
       [&](Actor& a) {
         static int n = 0;
         return a.Post("/view/api/workbook/" + wb + "/content", {{"content", {{"v", ++n}}}});
       },
       503, "database_unavailable", {"added_by_hand", "default value"}, "1364"},
      {"a table gone (1146)", "RENAME TABLE `team` TO `team_moved`",
       "RENAME TABLE `team_moved` TO `team`",
       [](Actor& a) { return a.Get("/view/api/team/list"); }, 503, "database_unavailable",
       {"doesn't exist", ".team"}, "1146"},
      {"a value longer than its column (1406)",
       "ALTER TABLE `team` MODIFY `description` varchar(4) NOT NULL",
       "ALTER TABLE `team` MODIFY `description` varchar(250) NOT NULL",
       createTeam("T1", "longer than four"), 400, "invalid_value",
       {"Data too long", "'description'"}, "1406"},
      {"a check the value fails (4025)",
       "ALTER TABLE `team` ADD CONSTRAINT `name_check_by_hand` CHECK (`name` <> 'refused')",
       "ALTER TABLE `team` DROP CONSTRAINT `name_check_by_hand`", createTeam("refused", "d"),
       400, "invalid_value", {"name_check_by_hand"}, "4025"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ws.db().Root().Exec(c.byHand);
    LogCapture logs;
    HttpResponse r = c.request(ann);
    ws.db().Root().Exec(c.undo);
    EXPECT_EQ(r.status, c.status) << r.body;
    auto body = JsonValue::parse(r.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << r.body;
    EXPECT_EQ(body.value("code", ""), c.code) << r.body;
    EXPECT_EQ(r.Header("retry-after"), c.status == 503 ? "5" : "") << r.body;
    for (const auto& words : c.notInReply) {
      EXPECT_EQ(r.body.find(words), std::string::npos) << r.body;
    }
    bool logged = false;
    for (const auto& line : logs.Lines()) {
      logged |= line.find(c.inLog) != std::string::npos &&
                line.find(c.notInReply.front()) != std::string::npos;
    }
    EXPECT_TRUE(logged) << "the log names the server's error " << c.inLog;
    // Undone, the same request succeeds.
    EXPECT_EQ(c.request(ann).status, 200);
  }
}

// ---- readiness ----

int mariadbScript(const std::string& command, const std::string& dir) {
  std::string tmpl;
  if (const char* shared = std::getenv("TESSARINE_TEST_MARIADB")) {
    tmpl = "TESSARINE_MARIADB_TEMPLATE='" + std::string(shared) + "/template' ";
  }
  std::string line = tmpl + "bash '" + std::string(TESSARINE_MARIADB_SCRIPT) + "' " + command +
                     " '" + dir + "' >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `/readyz` until it answers `status` (asked every 50 ms, for at most 5 s); the last status.
long readyzUntil(HttpClient& c, long status) {
  long got = 0;
  for (int i = 0; i < 100; ++i) {
    got = c.Get("/readyz").status;
    if (got == status) break;
    std::this_thread::sleep_for(50ms);
  }
  return got;
}

// Root's statement on the private server in `dir` (its socket; the tests run as root). The
// text goes through a shell inside double quotes: no backquotes.
int asRoot(const std::string& dir, const std::string& sql) {
  std::string line = "mariadb --no-defaults -uroot --socket='" + dir + "/mysqld.sock' -e \"" +
                     sql + "\" >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A server that answers reads but takes no writes is not ready; once it takes writes again
// it is. Private server: read_only is the whole server's. An account without the right to
// write past it gets 503 for a save (1290), and so it does once a right is taken from it
// (1142).
TEST(MariaDbReadinessTest, ReadOnlyServerIsNotReadyAndWritesItRefusesAreOutages) {
  std::string dir = MakeTempDir("mariadb-ready").string();
  ASSERT_EQ(mariadbScript("start", dir), 0);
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
    TestServiceOptions o;
    o.env = s.Env(name);
    Workspace ws(o);
    HttpClient anyone = ws.svc().Client();
    EXPECT_EQ(anyone.Get("/readyz").status, 200);
    LogCapture logs;
    ws.db().Root().Exec("SET GLOBAL read_only = 1");
    auto notReady = readyzUntil(anyone, 503);
    ws.db().Root().Exec("SET GLOBAL read_only = 0");
    EXPECT_EQ(notReady, 503);
    EXPECT_TRUE(logs.Contains("read-only")) << "the log says why";
    EXPECT_EQ(readyzUntil(anyone, 200), 200);
  }
  // The same schema through an account that may only read and write its rows.
  ASSERT_EQ(asRoot(dir, "CREATE USER 'limited'@'localhost' IDENTIFIED BY 'limited-pw'; "
                        "GRANT SELECT, INSERT, UPDATE, DELETE ON " + name +
                        ".* TO 'limited'@'localhost'"),
            0);
  {
    TestServiceOptions o;
    o.env = s.Env(name);
    o.env["DB_USER"] = "limited";
    o.env["DB_PASSWORD"] = "limited-pw";
    Workspace ws(o);
    Actor ann = ws.NewUser("ann", "editor");
    auto create = [&] {
      return ann.Post("/view/api/workbook/create", {{"name", "w"}, {"description", "d"}});
    };
    ASSERT_EQ(create().status, 200);
    struct Refusal {
      const char* name;
      std::string byRoot, undo, inLog;
    };
    const Refusal refusals[] = {
        {"read-only (1290)", "SET GLOBAL read_only = 1", "SET GLOBAL read_only = 0", "1290"},
        {"a right taken away (1142)",
         // Open connections keep the rights they began with: they are ended, and the
         // service's next ones have the right no more.
         "REVOKE INSERT ON " + name + ".* FROM 'limited'@'localhost'; KILL CONNECTION USER 'limited'@'localhost'",
         "GRANT INSERT ON " + name + ".* TO 'limited'@'localhost'; KILL CONNECTION USER 'limited'@'localhost'",
         "1142"},
    };
    for (const auto& r : refusals) {
      SCOPED_TRACE(r.name);
      ASSERT_EQ(asRoot(dir, r.byRoot), 0);
      LogCapture logs;
      auto refused = create();
      ASSERT_EQ(asRoot(dir, r.undo), 0);
      EXPECT_EQ(refused.status, 503) << refused.body;
      EXPECT_EQ(JsonValue::parse(refused.body).value("code", ""), "database_unavailable");
      EXPECT_EQ(refused.body.find("limited"), std::string::npos) << refused.body;
      EXPECT_TRUE(logs.Contains(r.inLog));
      EXPECT_EQ(create().status, 200);
    }
  }
  mariadbScript("clean", dir);
}

}  // namespace
}  // namespace tessarine::testing
