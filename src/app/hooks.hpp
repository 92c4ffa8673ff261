// The hooks every build installs: the database opener and the schema migration, which also
// runs after the database opens (a fresh database must work).
#pragma once

#include "app/service.hpp"
#include "db/init.hpp"

namespace tessarine::app {

// Fills DatabaseInitHook, SchemaMigrateHook and AfterInitHook (which runs SchemaMigrateHook).
// `source`: where the database settings come from (the plain service reads DB_TYPE and the
// other DB_ variables; the desktop product always keeps its SQLite file).
void InstallDataHooks(StartupHooks& hooks, db::DbSource source = db::DbSource::kConfigFolder);

}  // namespace tessarine::app
