// The hooks every build installs: the database opener and the schema migration, which also
// runs after the database opens (a fresh database must work).
#pragma once

#include "app/service.hpp"

namespace tessarine::app {

// Fills DatabaseInitHook, SchemaMigrateHook and AfterInitHook (which runs SchemaMigrateHook).
void InstallDataHooks(StartupHooks& hooks);

}  // namespace tessarine::app
