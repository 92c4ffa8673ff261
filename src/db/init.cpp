// DatabaseInitHook's body: opens the service's database, the SQLite file in the configuration
// folder or, for the plain service configured so, a MySQL/MariaDB schema.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "core/settings_table.hpp"
#include "db/init.hpp"

namespace tessarine::db {

DbConfig MysqlConfigFromEnvironment(const core::Settings& settings) {
  const auto& env = settings.env;
  DbConfig config;
  config.Type = "mysql";
  config.Host = core::TextSetting(env, "DB_HOST");
  config.Port = static_cast<int>(core::WholeSetting(env, "DB_PORT"));
  config.User = core::TextSetting(env, "DB_USER");
  if (config.User.empty()) throw std::runtime_error("DB_USER is not set (DB_TYPE is mysql)");
  config.DbName = core::TextSetting(env, "DB_NAME");
  if (config.DbName.empty()) throw std::runtime_error("DB_NAME is not set (DB_TYPE is mysql)");
  config.DriverOptions.Connection.SocketPath = core::TextSetting(env, "DB_SOCKET");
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
  config.Type = std::string(SqliteDialect().Name);
  config.DbName = DbFilePath(settings.ConfigDir).string();
  std::unique_ptr<Database> db = openOrExit(config, std::move(options));
  // The settings text is built with a JSON encoder, so GetConfig reads back any path.
  nlohmann::ordered_json text;
  text["type"] = config.Type;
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

// A server engine's database from the environment: the settings MysqlConfigFromEnvironment
// reads, in `dialect`, on its default port when DB_PORT is unset.
std::unique_ptr<Database> initServer(const Dialect& dialect, const core::Settings& settings,
                                     DbOptions options) {
  DbConfig config;
  try {
    config = MysqlConfigFromEnvironment(settings);
  } catch (const std::exception& e) {
    log::Fatal(e.what());
  }
  config.Type = std::string(dialect.Name);
  if (settings.env.Get("DB_PORT").empty()) config.Port = dialect.DefaultPort;
  options.Password = core::TextSetting(settings.env, "DB_PASSWORD");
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

}  // namespace

std::unique_ptr<Database> OpenAtStart(const core::Settings& settings, DbSource source) {
  DbOptions options;
  options.ProductionMode = settings.ProductionMode;
  options.LogStatements =
      !settings.ProductionMode || core::FlagSetting(settings.env, "TESSARINE_LOG_SQL")
          ? StatementLogging::kOn
          : StatementLogging::kOff;
  options.HistoryVersions =
      static_cast<size_t>(core::WholeSetting(settings.env, "TESSARINE_HISTORY_VERSIONS"));
  options.TrashDays = static_cast<size_t>(core::WholeSetting(settings.env, "TESSARINE_TRASH_DAYS"));
  if (source == DbSource::kEnvironment) {
    std::string type = core::TextSetting(settings.env, "DB_TYPE");
    const Dialect* dialect = type.empty() ? &SqliteDialect() : FindDialect(type);
    if (dialect == nullptr) {
      log::Fatal(fmt::format("DB_TYPE must be {}, not \"{}\"", DialectNames(), type));
    }
    if (dialect->IsServer()) return initServer(*dialect, settings, std::move(options));
  }
  return initSqlite(settings, std::move(options));
}

}  // namespace tessarine::db
