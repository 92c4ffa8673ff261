// Database and schema hooks.
#include "app/hooks.hpp"

#include "core/embedded.hpp"
#include "db/db.hpp"

namespace tessarine::app {

void InstallDataHooks(StartupHooks& hooks) {
  hooks.DatabaseInitHook = [](Runtime& rt) { rt.db = db::InitDB(rt.settings); };
  hooks.SchemaMigrateHook = [](Runtime& rt) {
    // Until the schema comparison lands: create the tables of a fresh database from the
    // embedded DDL.
    auto h = rt.db->Root();
    int64_t tables = 0;
    h.Query("select count(*) from sqlite_master where type = 'table'", {},
            [&](const db::Row& row) { tables = row.Int(0); });
    if (tables > 0) return;
    for (const auto& f : embedded::schema()) {
      if (f.path.starts_with("sqlite/")) h.ExecScript(f.data);
    }
  };
  hooks.AfterInitHook = [&hooks](Runtime& rt) {
    if (hooks.SchemaMigrateHook) hooks.SchemaMigrateHook(rt);
  };
}

}  // namespace tessarine::app
