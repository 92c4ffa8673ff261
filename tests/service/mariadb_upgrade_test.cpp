// Instances of several builds on one MariaDB schema, as in a rolling upgrade: the schema's
// recorded version decides who may change it; and the session key all instances share.
// Case groups: MariaDbSchemaVersionTest, MariaDbSharedKeyTest.
#include <gtest/gtest.h>

#include "schema/schema.hpp"
#include "service/workspace_fixture.hpp"
#include "support/process.hpp"

namespace tessarine::testing {
namespace {

using namespace std::chrono_literals;

MariaDbAccess server() {
  auto s = SharedMariaDb();
  if (!s) {
    ADD_FAILURE() << "no MariaDB server for this run (TESSARINE_TEST_MARIADB)";
    return {};
  }
  return *s;
}

TestServiceOptions on(const MariaDbAccess& s, const std::string& name) {
  TestServiceOptions o;
  o.env = s.Env(name);
  return o;
}

// The embedded files with `extra` column declarations (and `keys`) added to the table team:
// the schema files of a later build.
std::string newerFiles(const std::string& extra, const std::string& keys) {
  std::string files = schema::readFiles("mysql");
  size_t team = files.find("CREATE TABLE `team` (");
  const std::string last = "  PRIMARY KEY (`id`)\n)";
  size_t at = files.find(last, team);
  EXPECT_NE(at, std::string::npos);
  files.replace(at, last.size(), extra + "  PRIMARY KEY (`id`)" + keys + "\n)");
  return files;
}

// A tessarine-server process on schema `name` of `s` with the given environment changes.
std::unique_ptr<ChildProcess> serverProcess(const MariaDbAccess& s, const std::string& name,
                                            const std::filesystem::path& dir,
                                            std::map<std::string, std::string> change = {}) {
  auto env = s.Env(name);
  env["PORT"] = std::to_string(FreePort());
  env["XDG_CONFIG_HOME"] = dir.string();
  env["HOME"] = dir.string();
  for (auto& [k, v] : change) {
    if (v.empty()) {
      env.erase(k);
    } else {
      env[k] = v;
    }
  }
  return std::make_unique<ChildProcess>(TESSARINE_SERVER_EXE, std::vector<std::string>{}, env);
}

std::vector<std::string> column(Workspace& ws, const std::string& sql) {
  std::vector<std::string> out;
  for (auto& r : ws.Rows(sql)) out.push_back(r.at(0));
  return out;
}

TEST(MariaDbSchemaVersionTest, OlderBuildServesANewerSchemaUnchangedOrRefuses) {
  MariaDbAccess s = server();
  std::string name = CreateSchema(s);
  auto dir = MakeTempDir("upgrade");
  const int mine = schema::kSchemaVersion;
  {
    Workspace ws(on(s, name));
    EXPECT_EQ(ws.Text("SELECT value FROM service_meta WHERE name = 'schema_version'"),
              std::to_string(mine));
    // A newer build (one more column, one more index) migrates the database.
    schema::FileSet newer{newerFiles("  `color` varchar(20) DEFAULT NULL,\n",
                                     ",\n  KEY `team_color_nu` (`color`)"),
                          mine + 1};
    LogCapture logs;
    schema::syncDB(ws.db().Config(), &ws.db(), {}, newer);
    EXPECT_TRUE(logs.Contains("Updating the database schema successful"));
    EXPECT_EQ(ws.Text("SELECT value FROM service_meta WHERE name = 'schema_version'"),
              std::to_string(mine + 1));
  }
  const std::string columnsSql =
      "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
      "TABLE_NAME = 'team' ORDER BY ORDINAL_POSITION";
  const std::string indexSql =
      "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND "
      "INDEX_NAME = 'team_color_nu'";
  {
    // This build, older than the database, starts again: it changes nothing and serves.
    LogCapture logs;
    Workspace ws(on(s, name));
    EXPECT_TRUE(logs.Contains("schema version " + std::to_string(mine) + ", database at " +
                              std::to_string(mine + 1)));
    EXPECT_TRUE(logs.Contains("is newer than this build's (version " + std::to_string(mine) +
                              "): serving it unchanged"));
    EXPECT_FALSE(logs.Contains("Updating the database schema"));
    EXPECT_FALSE(logs.Contains("ALTER TABLE"));
    auto columns = column(ws, columnsSql);
    EXPECT_EQ(columns.back(), "color");
    EXPECT_EQ(ws.Count(indexSql), 1);
    EXPECT_EQ(ws.Text("SELECT value FROM service_meta WHERE name = 'schema_version'"),
              std::to_string(mine + 1));
    Actor ann = ws.NewUser("ann", "manager");
    EXPECT_EQ(ann.Post("/view/api/team/create", {{"name", "T"}, {"description", "d"}}).status, 200);

    // A later build still adds a column this one could not fill.
    schema::FileSet later{newerFiles("  `color` varchar(20) DEFAULT NULL,\n  `badge` varchar(5) NOT NULL,\n",
                                     ",\n  KEY `team_color_nu` (`color`)"),
                          mine + 2};
    schema::syncDB(ws.db().Config(), &ws.db(), {}, later);
  }
  // Now this build refuses to start, saying why; the schema stays as the later build left it.
  auto p = serverProcess(s, name, dir);
  auto status = p->Wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_NE(p->Stderr().find("is newer than this build's (version " + std::to_string(mine) +
                             ") and does not fit it: the column team.badge needs a value this "
                             "build does not write"),
            std::string::npos)
      << p->Stderr();
  EXPECT_EQ(p->Stderr().find("Listening on"), std::string::npos);
  {
    // Read through a connection of the test's own: no service of this build may start.
    db::DbConfig config;
    config.Type = "mysql";
    config.DriverOptions.Connection.SocketPath = s.socket;
    config.User = s.user;
    config.DbName = name;
    db::DbOptions opts;
    opts.Password = s.password;
    opts.StatementLog = [](std::string_view) {};
    auto db = db::Database::Open(config, opts);
    int64_t columns = 0;
    db->Root().Query(
        "SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
        "TABLE_NAME = 'team' AND COLUMN_NAME IN ('color', 'badge')",
        {}, [&](const db::Row& r) { columns = r.Int(0); });
    EXPECT_EQ(columns, 2);
  }
  DropSchema(s, name);
  std::filesystem::remove_all(dir);
}

// Instances started together on an empty schema race to create it: every one comes up.
TEST(MariaDbSchemaVersionTest, InstancesStartingTogetherOnAnEmptySchemaAllComeUp) {
  MariaDbAccess s = server();
  auto dir = MakeTempDir("together");
  for (int round = 0; round < 2; ++round) {
    std::string name = CreateSchema(s);
    std::vector<std::unique_ptr<ChildProcess>> procs;
    for (int i = 0; i < 3; ++i) {
      procs.push_back(serverProcess(s, name, dir / std::to_string(round * 3 + i)));
    }
    for (auto& p : procs) {
      EXPECT_TRUE(p->WaitForStderr("Listening on", 30s)) << p->Stderr();
      p->Signal(SIGTERM);
      p->Wait(10s);
    }
    DropSchema(s, name);
  }
  std::filesystem::remove_all(dir);
}

TEST(MariaDbSharedKeyTest, MissingOrDifferentKeyEndsStartUp) {
  MariaDbAccess s = server();
  std::string name = CreateSchema(s);
  auto dir = MakeTempDir("shared-key");
  {
    auto none = serverProcess(s, name, dir / "none", {{"SECURE_SESSION_KEY", ""}});
    auto status = none->Wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_NE(none->Stderr().find("SECURE_SESSION_KEY is not set: every instance on a server "
                                  "database must seal sessions with the same key"),
              std::string::npos)
        << none->Stderr();
  }
  auto first = serverProcess(s, name, dir / "first", {{"SECURE_SESSION_KEY", std::string(64, 'e')}});
  ASSERT_TRUE(first->WaitForStderr("Listening on", 30s)) << first->Stderr();
  EXPECT_NE(first->Stderr().find("schema version " + std::to_string(schema::kSchemaVersion)),
            std::string::npos)
      << first->Stderr();
  {
    auto other = serverProcess(s, name, dir / "other", {{"SECURE_SESSION_KEY", std::string(64, 'f')}});
    auto status = other->Wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_NE(other->Stderr().find("SECURE_SESSION_KEY differs from the key of the other "
                                   "instances on this database"),
              std::string::npos)
        << other->Stderr();
    EXPECT_EQ(other->Stderr().find(std::string(64, 'f')), std::string::npos);
  }
  {
    auto same = serverProcess(s, name, dir / "same", {{"SECURE_SESSION_KEY", std::string(64, 'e')}});
    EXPECT_TRUE(same->WaitForStderr("Listening on", 30s)) << same->Stderr();
    same->Signal(SIGTERM);
    same->Wait(10s);
  }
  first->Signal(SIGTERM);
  first->Wait(10s);
  DropSchema(s, name);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessarine::testing
