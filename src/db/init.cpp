// DatabaseInitHook's body: opens the service's database, the SQLite file in the configuration
// folder or, for the plain service configured so, a MySQL/MariaDB schema.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "db/init.hpp"

namespace tessarine::db {

DbConfig MysqlConfigFromEnvironment(const core::Settings& settings) {
  const auto& env = settings.env;
  DbConfig config;
  config.Type = "mysql";
  config.Host = env.Get("DB_HOST");
  if (config.Host.empty()) config.Host = "127.0.0.1";
  config.Port = 3306;
  if (std::string port = env.Get("DB_PORT"); !port.empty()) {
    int64_t p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc() || end != port.data() + port.size() || p <= 0 || p > 65535) {
      throw std::runtime_error(fmt::format("DB_PORT is not a port number: {}", port));
    }
    config.Port = p;
  }
  config.User = env.Get("DB_USER");
  if (config.User.empty()) throw std::runtime_error("DB_USER is not set (DB_TYPE is mysql)");
  config.DbName = env.Get("DB_NAME");
  if (config.DbName.empty()) throw std::runtime_error("DB_NAME is not set (DB_TYPE is mysql)");
  config.DriverOptions.Connection.SocketPath = env.Get("DB_SOCKET");
  return config;
}

namespace {

std::unique_ptr<Database> openOrExit(const DbConfig& config, DbOptions options) {
  try {
    return Database::Open(config, std::move(options));
  } catch (const std::exception& e) {
    log::Fatal(e.what());
  }
}

std::unique_ptr<Database> initSqlite(const core::Settings& settings, DbOptions options) {
  // Only a folder that does not exist is created; any other status error surfaces when the
  // database is opened.
  struct stat st {};
  if (::stat(settings.ConfigDir.c_str(), &st) != 0 && errno == ENOENT) {
    ::mkdir(settings.ConfigDir.c_str(), 0700);
  }
  DbConfig config;
  config.Type = "sqlite";
  config.DbName = DbFilePath(settings.ConfigDir).string();
  std::unique_ptr<Database> db = openOrExit(config, std::move(options));
  // The settings text is built with a JSON encoder, so GetConfig reads back any path.
  nlohmann::ordered_json text;
  text["type"] = "sqlite";
  text["dbName"] = config.DbName;
  db->SetConfigText(text.dump());
  try {
    db->Ping();
    log::Printf("connecting to db {} successful", config.DbName);
  } catch (const DbError&) {
    // Start-up continues; requests fail on their own statements.
  }
  return db;
}

std::unique_ptr<Database> initMysql(const core::Settings& settings, DbOptions options) {
  DbConfig config;
  try {
    config = MysqlConfigFromEnvironment(settings);
  } catch (const std::exception& e) {
    log::Fatal(e.what());
  }
  options.Password = settings.env.Get("DB_PASSWORD");
  // Opening connects at once: a server that cannot be reached (or a schema that does not
  // exist) ends start-up with the library's reason, e.g. "cannot connect to the database
  // tessarine at 127.0.0.1:3306: Can't connect to server on '127.0.0.1' (111)".
  std::unique_ptr<Database> db = openOrExit(config, std::move(options));
  try {
    db->Ping();
  } catch (const DbError& e) {
    log::Fatal(e.what());
  }
  log::Printf("connecting to db {} successful", config.DbName);
  return db;
}

// TESSARINE_HISTORY_VERSIONS: a whole number of versions; unset keeps the default.
size_t historyVersions(const core::Settings& settings, size_t fallback) {
  constexpr size_t kMost = 100000;
  std::string text = settings.env.Get("TESSARINE_HISTORY_VERSIONS");
  if (text.empty()) return fallback;
  size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n > kMost) {
    log::Fatal(fmt::format("TESSARINE_HISTORY_VERSIONS must be a whole number from 0 to {}, not \"{}\"",
                           kMost, text));
  }
  return n;
}

// TESSARINE_TRASH_DAYS: a whole number of days; unset keeps the default.
size_t trashDays(const core::Settings& settings, size_t fallback) {
  constexpr size_t kMost = 36500;
  std::string text = settings.env.Get("TESSARINE_TRASH_DAYS");
  if (text.empty()) return fallback;
  size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n > kMost) {
    log::Fatal(fmt::format("TESSARINE_TRASH_DAYS must be a whole number from 0 to {}, not \"{}\"",
                           kMost, text));
  }
  return n;
}

}  // namespace

std::unique_ptr<Database> OpenAtStart(const core::Settings& settings, DbSource source) {
  DbOptions options;
  options.ProductionMode = settings.ProductionMode;
  options.LogStatements = !settings.ProductionMode || settings.env.Get("TESSARINE_LOG_SQL") == "1"
                              ? StatementLogging::kOn
                              : StatementLogging::kOff;
  options.HistoryVersions = historyVersions(settings, options.HistoryVersions);
  options.TrashDays = trashDays(settings, options.TrashDays);
  if (source == DbSource::kEnvironment) {
    std::string type = settings.env.Get("DB_TYPE");
    if (type == "mysql") return initMysql(settings, std::move(options));
    if (!type.empty() && type != "sqlite") {
      log::Fatal(fmt::format("DB_TYPE must be \"sqlite\" or \"mysql\", not \"{}\"", type));
    }
  }
  return initSqlite(settings, std::move(options));
}

}  // namespace tessarine::db
