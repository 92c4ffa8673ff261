// The real service started in-process on an ephemeral port against a temporary configuration
// folder. Each instance is independent; several may run in one test.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/service.hpp"
#include "core/settings.hpp"
#include "support/http_client.hpp"

namespace tessarine::testing {

// The database engine the service tests run against: SQLite, or the MariaDB server of the
// test run when TESSARINE_TEST_MARIADB names its folder (or TESSARINE_TEST_DB is "mariadb");
// ctest runs the service suites both ways.
enum class TestEngine { kSqlite, kMariaDb };
TestEngine EngineUnderTest();

// How to reach a MariaDB server of the tests.
struct MariaDbAccess {
  std::string socket;
  uint16_t port = 0;
  std::string user = "tessarine";
  std::string password;
  // The DB_ variables of a service on schema `dbName` of this server (through the socket).
  std::map<std::string, std::string> Env(const std::string& dbName) const;
};

// The server the test run started (tests/support/mariadb.sh, folder TESSARINE_TEST_MARIADB),
// or nullopt when there is none.
std::optional<MariaDbAccess> SharedMariaDb();

// Creates a new empty schema on `server` and returns its name; DropSchema removes one.
std::string CreateSchema(const MariaDbAccess& server);
void DropSchema(const MariaDbAccess& server, const std::string& name);

struct TestServiceOptions {
  // Added to XDG_CONFIG_HOME and PORT=0 (and, on MariaDB, the DB_ variables of a new schema,
  // unless `env` names DB_TYPE itself).
  std::map<std::string, std::string> env;
  // Adjusts settings and hooks after the environment is read (e.g. production mode).
  std::function<void(core::Settings&, app::StartupHooks&)> configure;
  // Registers extra routes on the top-level router before the service starts.
  std::function<void(app::Service&)> routes;
  std::filesystem::path dir;  // reuse a folder (empty: a new temporary one)
};

class TestService {
 public:
  explicit TestService(TestServiceOptions options = {});
  ~TestService();

  std::string Base() const;  // "http://127.0.0.1:<port>"
  HttpClient Client() const { return HttpClient(Base()); }
  core::Settings& Settings() { return *settings_; }
  app::Service& Service() { return *service_; }
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  bool ownsDir_ = false;
  std::unique_ptr<core::Settings> settings_;
  std::unique_ptr<app::StartupHooks> hooks_;
  std::unique_ptr<app::Service> service_;
  std::string schema_;  // the MariaDB schema made for this service, dropped at the end
};

// Makes `client` a signed-in browser of `svc` for `user`: a sealed session cookie as the
// service writes it, and a CSRF token (from GET /view/api/app/init) that PostJSON and
// RequestWithCSRF send back.
void SignIn(HttpClient& client, TestService& svc, const core::SessionUser& user);

// Collects log lines while alive (both loggers).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;
  bool Contains(std::string_view text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A new empty temporary folder.
std::filesystem::path MakeTempDir(std::string_view tag);

}  // namespace tessarine::testing
