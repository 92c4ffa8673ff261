// The schema administration endpoints over HTTP: the live DDL, the preview of pending
// changes and applying them, for admins only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db.hpp"
#include "support/engines.hpp"
#include "support/test_service.hpp"

namespace tessarine::testing {
namespace {

// Runs on SQLite only: it checks what the schema endpoints show against SQLite's catalogue
// (sqlite_master); MariaDbSchemaTest covers the migration on MariaDB.
TESSARINE_SUITE_ON_SQLITE_ONLY(
    SchemaApiTest, "checks what the schema endpoints show against SQLite's catalogue");

using Json = nlohmann::json;

HttpClient adminOf(TestService& svc) {
  // The session lives in the returned client, so callers must send their requests through that
  // client; another one from the same service starts out anonymous.
  auto c = svc.Client();
  SignIn(c, svc, {"a1", "Admin", "admin", "admin@example.com", false, ""});
  return c;
}

bool tableExists(TestService& svc, const std::string& name) {
  // The query reads SQLite's catalogue directly and so does not depend on the endpoints under
  // test. COUNT(*) gives one row with 0 or 1 for a table name, and n stays 0 if the callback is
  // not run.
  int64_t n = 0;
  svc.Service().runtime().db->Root().Query(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {name},
      [&](const db::Row& r) { n = r.Int(0); });
  return n == 1;
}

TEST(SchemaApiTest, ShowsTheLiveSchema) {
  TestService svc;
  auto c = adminOf(svc);
  auto res = c.RequestWithCSRF("GET", "/view/api/schema/");
  ASSERT_EQ(res.status, 200) << res.body;
  std::string ddl = res.Json()["data"];
  EXPECT_NE(ddl.find("CREATE TABLE `user`"), std::string::npos) << ddl;
  EXPECT_NE(ddl.find("user_email_u"), std::string::npos);
  // The route has to answer with and without the trailing slash.
  EXPECT_EQ(c.RequestWithCSRF("GET", "/view/api/schema").status, 200);
}

TEST(SchemaApiTest, UpToDateDatabaseHasNothingPending) {
  TestService svc;
  auto c = adminOf(svc);
  auto preview = c.RequestWithCSRF("GET", "/view/api/schema/changes/preview");
  ASSERT_EQ(preview.status, 200) << preview.body;
  // Nothing pending is an empty string in the preview, while apply below reports the same state as
  // an empty array.
  EXPECT_EQ(preview.Json()["data"], "");

  LogCapture logs;
  auto apply = c.RequestWithCSRF("POST", "/view/api/schema/changes/apply");
  ASSERT_EQ(apply.status, 200) << apply.body;
  EXPECT_EQ(apply.Json()["data"], Json::array());
  EXPECT_TRUE(logs.Contains("No changes required"));
}

TEST(SchemaApiTest, HandMadeTableIsListedForDroppingButSurvivesApply) {
  TestService svc;
  // The table is created directly on the service's database, so it exists in the live file without
  // being part of the schema that the service expects.
  svc.Service().runtime().db->Root().Exec("CREATE TABLE `scratch` (`a` text)");
  auto c = adminOf(svc);
  auto preview = c.RequestWithCSRF("GET", "/view/api/schema/changes/preview");
  ASSERT_EQ(preview.status, 200) << preview.body;
  std::string pending = preview.Json()["data"];
  EXPECT_NE(pending.find("DROP TABLE"), std::string::npos) << pending;
  EXPECT_NE(pending.find("scratch"), std::string::npos) << pending;

  auto apply = c.RequestWithCSRF("POST", "/view/api/schema/changes/apply");
  ASSERT_EQ(apply.status, 200) << apply.body;
  // Apply reports exactly one entry, the one about scratch, although it leaves the table in place.
  // A caller must not read an entry in this list as proof that the change was carried out.
  ASSERT_EQ(apply.Json()["data"].size(), 1u);
  EXPECT_NE(apply.Json()["data"][0].get<std::string>().find("scratch"), std::string::npos);
  // The catalogue is asked instead of the reply, because the reply mentions scratch whether or not
  // the table was dropped.
  EXPECT_TRUE(tableExists(svc, "scratch"));
  EXPECT_TRUE(tableExists(svc, "user"));
}

TEST(SchemaApiTest, ManagersAndAnonymousCallersAreRefused) {
  TestService svc;
  auto manager = svc.Client();
  SignIn(manager, svc, {"m1", "M", "manager", "m@example.com", false, ""});
  auto anonymous = svc.Client();
  struct Case {
    const char* method;
    const char* path;
  };
  const Case routes[] = {{"GET", "/view/api/schema/"},
                         {"GET", "/view/api/schema/changes/preview"},
                         {"POST", "/view/api/schema/changes/apply"}};
  for (const auto& r : routes) {
    // A signed-in user with too low a role gets 400 and a message, while a caller without a
    // session gets 401. The anonymous request carries no CSRF token either, so the missing sign-in
    // has to be what is reported.
    auto res = manager.RequestWithCSRF(r.method, r.path);
    EXPECT_EQ(res.status, 400) << r.path;
    EXPECT_EQ(res.Json()["message"], "You do not have permission to access this functionality.");
    EXPECT_EQ(anonymous.Request(r.method, r.path).status, 401) << r.path;
  }
  // A wrong method on a known path is 405 even for a manager, so the method is judged before the
  // role would give 400.
  EXPECT_EQ(manager.RequestWithCSRF("GET", "/view/api/schema/changes/apply").status, 405);
}

TEST(SchemaApiTest, SchemaConnectionThatCannotOpenIsAnsweredAndTheServiceLivesOn) {
  TestService svc;
  auto c = adminOf(svc);
  db::Database& database = *svc.Service().runtime().db;
  const std::string saved = database.ConfigText();
  // Only the configuration text is replaced, on the database object of the running service. The
  // old text was saved first because the last step has to put it back.
  database.SetConfigText(R"({"type":"sqlite","dbName":"/nonexistent-folder/sub/tessarine.db"})");
  const std::pair<const char*, const char*> routes[] = {{"GET", "/view/api/schema/"},
                                                        {"GET", "/view/api/schema/changes/preview"},
                                                        {"POST", "/view/api/schema/changes/apply"}};
  for (const auto& [method, path] : routes) {
    auto res = c.RequestWithCSRF(method, path);
    // The status is the same 400 that a refused role gets, so the envelope is checked too: type
    // "e", a message that is not empty, and no data member.
    EXPECT_EQ(res.status, 400) << path << " " << res.body;
    EXPECT_EQ(res.Json()["type"], "e");
    EXPECT_FALSE(res.Json()["message"].get<std::string>().empty());
    EXPECT_FALSE(res.Json().contains("data"));
  }
  database.SetConfigText(R"({"type":"mysql","host":"127.0.0.1","port":1,"dbName":"tessarine"})");
  auto mysql = c.RequestWithCSRF("GET", "/view/api/schema/");
  EXPECT_EQ(mysql.status, 400);
  // Only the beginning of the message is fixed, up to the colon after host and port. The reason
  // that follows comes from the failed connection attempt and may differ between systems.
  EXPECT_THAT(mysql.Json()["message"].get<std::string>(),
              ::testing::StartsWith("cannot connect to the database tessarine at 127.0.0.1:1: "));
  database.SetConfigText(R"({"type":"oracle","dbName":"tessarine"})");
  auto other = c.RequestWithCSRF("GET", "/view/api/schema/");
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(other.Json()["message"], "unsupported database type \"oracle\"");

  // With the old text back, the same client gets 200 again, so the failed attempts have left
  // nothing behind that blocks later requests.
  database.SetConfigText(saved);
  EXPECT_EQ(c.RequestWithCSRF("GET", "/view/api/schema/").status, 200);
}

}  // namespace
}  // namespace tessarine::testing
