// DatabaseInitHook's body: opens the service's database file in the configuration folder.
#include <sys/stat.h>

#include <cerrno>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "db/db.hpp"

namespace tessarine::db {

std::unique_ptr<Database> InitDB(const core::Settings& settings) {
  // Only a folder that does not exist is created; any other status error surfaces when the
  // database is opened.
  struct stat st {};
  if (::stat(settings.ConfigDir.c_str(), &st) != 0 && errno == ENOENT) {
    ::mkdir(settings.ConfigDir.c_str(), 0700);
  }
  DbConfig config;
  config.Type = "sqlite";
  config.DbName = DbFilePath(settings.ConfigDir).string();

  DbOptions options;
  options.ProductionMode = settings.ProductionMode;
  std::unique_ptr<Database> db;
  try {
    db = Database::Open(config, options);
  } catch (const std::exception& e) {
    log::Fatal(e.what());
  }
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

}  // namespace tessarine::db
