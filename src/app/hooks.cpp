// Database and schema hooks.
#include "app/hooks.hpp"

#include "db/init.hpp"
#include "schema/schema.hpp"

namespace tessarine::app {

void InstallDataHooks(StartupHooks& hooks, db::DbSource source) {
  hooks.DatabaseInitHook = [source](Runtime& rt) {
    rt.db = db::OpenAtStart(rt.settings, source);
  };
  // rt.db must already be open: it is dereferenced here.
  hooks.SchemaMigrateHook = [](Runtime& rt) { schema::SchemaMigrateHook(rt.settings, *rt.db); };
  // Captured by reference: hooks must outlive this callback, and a SchemaMigrateHook replaced
  // later is the one run.
  hooks.AfterInitHook = [&hooks](Runtime& rt) {
    if (hooks.SchemaMigrateHook) hooks.SchemaMigrateHook(rt);
  };
}

}  // namespace tessarine::app
