// In-process service fixture.
#include "support/test_service.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "app/hooks.hpp"
#include "core/log.hpp"
#include "db/init.hpp"
#include "support/engines.hpp"

namespace tessarine::testing {

// Starts the service inside the test process and gives each instance its own configuration folder
// and, on MariaDB, its own schema. Environment variables choose the engine and lead to the shared
// server's connection details, which become the DB_ settings of the new instance. The constructor
// settles the environment, loads settings and hooks, then builds and starts the service; the
// destructor undoes this in reverse. SignIn works on a service already running, through its
// database and cookie sealer.
TestEngine EngineUnderTest() {
  const char* v = std::getenv("TESSARINE_TEST_DB");
  const char* server = std::getenv("TESSARINE_TEST_MARIADB");
  bool mariadb =
      (v != nullptr && std::string_view(v) == "mariadb") || (server != nullptr && *server != 0);
  return mariadb ? TestEngine::kMariaDb : TestEngine::kSqlite;
}

std::map<std::string, std::string> MariaDbAccess::Env(const std::string& dbName) const {
  return {{"DB_TYPE", "mysql"},
          {"DB_SOCKET", socket},
          {"DB_USER", user},
          {"DB_PASSWORD", password},
          {"DB_NAME", dbName},
          // Instances on a server database share one session key.
          {"SECURE_SESSION_KEY", std::string(64, 'd')}};
}

// An empty result covers an unset variable, an empty one, and a folder where either file cannot be
// opened.
std::optional<MariaDbAccess> SharedMariaDb() {
  const char* dir = std::getenv("TESSARINE_TEST_MARIADB");
  if (dir == nullptr || *dir == 0) return std::nullopt;
  std::ifstream env(std::filesystem::path(dir) / "env");
  std::ifstream pw(std::filesystem::path(dir) / "password");
  if (!env || !pw) return std::nullopt;
  MariaDbAccess a;
  std::string line;
  while (std::getline(env, line)) {
    // The offsets 13 and 15 are the lengths of the two prefixes, so "MARIADB_PORT=3307" leaves
    // "3307".
    if (line.starts_with("MARIADB_PORT="))
      a.port = static_cast<uint16_t>(std::stoi(line.substr(13)));
    if (line.starts_with("MARIADB_SOCKET=")) a.socket = line.substr(15);
  }
  std::getline(pw, a.password);
  return a;
}

namespace {

// Names no database, since CreateSchema connects before its schema exists. Callers use the
// connection for one statement and let it go.
std::unique_ptr<db::Database> adminConnection(const MariaDbAccess& server) {
  db::DbConfig c;
  c.Type = "mysql";
  c.User = server.user;
  c.DriverOptions.Connection.SocketPath = server.socket;
  db::DbOptions o;
  o.Password = server.password;
  o.MaxConnections = 1;
  o.StatementLog = [](std::string_view) {};
  return db::Database::Open(c, o);
}

}  // namespace

// The process id keeps test processes running at the same time apart, and the atomic counter does
// so for threads and repeated calls: process 4711 makes t_4711_0, then t_4711_1.
std::string CreateSchema(const MariaDbAccess& server) {
  static std::atomic<int> counter{0};
  std::string name = "t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  adminConnection(server)->Root().Exec("CREATE DATABASE `" + name + "`");
  return name;
}

void DropSchema(const MariaDbAccess& server, const std::string& name) {
  adminConnection(server)->Root().Exec("DROP DATABASE IF EXISTS `" + name + "`");
}

std::filesystem::path MakeTempDir(std::string_view tag) {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("tess-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" +
              std::to_string(counter++));
  // An earlier process with the same id may have left this folder behind, and the result must be
  // empty.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TestService::TestService(TestServiceOptions options) {
  dir_ = options.dir;
  if (dir_.empty()) {
    dir_ = MakeTempDir("svc");
    ownsDir_ = true;
  }
  std::map<std::string, std::string> env = options.env;
  if (!env.contains("DB_TYPE")) CheckSuiteEngines();
  if (EngineUnderTest() == TestEngine::kMariaDb && !env.contains("DB_TYPE")) {
    auto server = SharedMariaDb();
    if (!server) throw std::runtime_error("the test run's MariaDB server is not running");
    schema_ = CreateSchema(*server);
    // emplace keeps a key that is already there, so values from `options.env` win over these and
    // over the two defaults below.
    for (auto& [k, v] : server->Env(schema_)) env.emplace(k, v);
  }
  env.emplace("XDG_CONFIG_HOME", dir_.string());
  env.emplace("PORT", "0");
  settings_ = std::make_unique<core::Settings>();
  settings_->LoadFromEnvironment(core::Environment(env));
  hooks_ = std::make_unique<app::StartupHooks>();
  // Installed before `configure` runs, so that a test can still replace a hook.
  app::InstallDataHooks(*hooks_, db::DbSource::kEnvironment);
  if (options.configure) options.configure(*settings_, *hooks_);
  service_ = std::make_unique<app::Service>(*settings_, *hooks_);
  service_->Build();
  // Routes go in after Build and before Start, so they are in place when the first request
  // arrives.
  if (options.routes) options.routes(*service_);
  if (std::string err = service_->Start(); !err.empty()) throw std::runtime_error(err);
}

// The service goes first, because it uses the folder and the schema removed after it. A folder the
// caller passed in is left for reuse.
TestService::~TestService() {
  service_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  service_.reset();
  if (ownsDir_) std::filesystem::remove_all(dir_);
  if (!schema_.empty()) {
    if (auto server = SharedMariaDb()) {
      // An exception leaving a destructor would end the whole test process.
      try {
        DropSchema(*server, schema_);
      } catch (const std::exception&) {
        // The server goes away with the test run's folder anyway.
      }
    }
  }
}

std::string TestService::Base() const {
  return std::string(service_->HTTPS() ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(service_->Port());
}

void SignIn(HttpClient& client, TestService& svc, const core::SessionUser& user) {
  // Guards take the account as it is now: the user must have an active account row with
  // that role. A row is made for a user the test invents (its e-mail made unique when
  // another account holds it).
  db::Handle h = svc.Service().runtime().db->Root();
  int64_t found = h.Query("SELECT 1 FROM `user` WHERE `id` = ?", {user.Id}, nullptr);
  if (found == 0) {
    int64_t taken = h.Query("SELECT 1 FROM `user` WHERE `email` = ?", {user.Email}, nullptr);
    std::string email = taken > 0 || user.Email.empty() ? user.Id + "@signin.test" : user.Email;
    db::Time now = db::Now();
    h.Exec("INSERT INTO `user` (`id`, `version`, `created_date`, `created_by_id`, "
           "`updated_date`, `updated_by_id`, `name`, `email`, `is_active`, `role`) "
           "VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?)",
           {user.Id, now, user.Id, now, user.Id, user.Name, email, true, user.Role});
  } else {
    // The second half of the condition leaves a row that already matches untouched.
    h.Exec("UPDATE `user` SET `role` = ?, `is_active` = ? WHERE `id` = ? AND "
           "(`role` <> ? OR `is_active` <> ?)",
           {user.Role, true, user.Id, user.Role, true});
  }
  svc.Service().runtime().accounts->AccountsChanged();
  http::Response sealed;
  svc.Service().runtime().sealer->WriteSessionCookie(sealed, user);
  std::string cookie(sealed.headers.Get("Set-Cookie"));
  size_t eq = cookie.find('='), semi = cookie.find(';');
  // Takes the text between the first '=' and the first ';': "n=abc; Path=/" has them at 1 and 5,
  // giving 3 characters from 2, "abc".
  client.Cookies()["zqv_session"] = cookie.substr(eq + 1, semi - eq - 1);
  client.Get("/view/api/app/init");  // sets csrf_token
}

LogCapture::LogCapture() {
  log::SetObserver([this](log::Stream, std::string_view line) {
    // Lines may come from the service's threads while the test reads.
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

// The observer holds a bare `this`, so it must be removed before the object is gone.
LogCapture::~LogCapture() { log::SetObserver({}); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::Contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (auto& l : lines_) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tessarine::testing
