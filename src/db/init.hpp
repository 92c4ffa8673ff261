// The service's database at start-up: where its settings come from (the configuration
// folder or the environment) and DatabaseInitHook's body, which opens it.
#pragma once

#include <memory>

#include "db/db.hpp"

namespace tessarine::core {
struct Settings;
}

namespace tessarine::db {

// Where the service's database settings come from.
enum class DbSource {
  kConfigFolder,  // always "tessarine.db" in the configuration folder (the desktop product)
  kEnvironment,   // DB_TYPE naming a server dialect ("mysql") with DB_HOST, DB_PORT (default
                  // the dialect's), DB_USER, DB_NAME, DB_SOCKET and DB_PASSWORD; unset or
                  // "sqlite": as kConfigFolder (the plain service); any other: fatal
};

// The settings of a MySQL database from the environment of `settings` (DB_HOST, default
// "127.0.0.1"; DB_PORT, default 3306; DB_USER; DB_NAME; DB_SOCKET). Throws
// std::runtime_error naming the variable that is missing or malformed. The password is not
// part of it: the engine reads DB_PASSWORD itself.
DbConfig MysqlConfigFromEnvironment(const core::Settings& settings);

// The body of DatabaseInitHook: opens the database `source` names (for SQLite
// "tessarine.db" in settings.ConfigDir, creating the folder owner-only when missing; for
// MySQL no file at all), records its DbConfig and JSON text, pings it and logs "connecting
// to db <name> successful" on the plain logger. Ends the process (log::Fatal) with the
// reason when the database cannot be opened or reached.
std::unique_ptr<Database> OpenAtStart(const core::Settings& settings,
                                      DbSource source = DbSource::kConfigFolder);

}  // namespace tessarine::db
