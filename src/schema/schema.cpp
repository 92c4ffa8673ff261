// The schema layer: embedded DDL files, comparison, start-up migration and the operations of
// the schema administration endpoints.
#include "schema/schema.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/embedded.hpp"
#include "core/log.hpp"
#include "core/message.hpp"
#include "core/settings.hpp"
#include "core/settings_table.hpp"
#include "db/audit_event.hpp"
#include "db/backup.hpp"
#include "db/entity.hpp"
#include "db/sqlite.hpp"
#include "schema/mysql_diff.hpp"

namespace tessarine::schema {
namespace {

// The SQLite opener of the facility: its own connection to the file of config.DbName.
Connection openSqlite(const db::DbConfig& config) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(config.DbName.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) throw db::detail::errorOf(raw, rc);
  sqlite3_extended_result_codes(raw, 1);
  // The applying transaction queues behind request writers instead of failing.
  sqlite3_busy_timeout(raw, 5000);
  return conn;
}

// The MySQL opener of the facility: a connection of its own to the server of `config`.
std::unique_ptr<db::Database> openMysql(db::Database* pool, const db::DbConfig& config,
                                        mysql::Server& flavor) {
  db::DbOptions options;
  options.MaxConnections = 1;
  if (pool != nullptr) {
    options.ProductionMode = pool->Options().ProductionMode;
    options.StatementLog = pool->Options().StatementLog;
    options.LogStatements = pool->Options().LogStatements;
    options.Password = pool->Options().Password;
  } else {
    options.Password = core::TextSetting(core::Environment::FromProcess(), "DB_PASSWORD");
  }
  auto server = db::Database::Open(config, std::move(options));
  std::string version;
  server->Root().Query("SELECT VERSION()", {}, [&](const db::Row& r) { version = r.Text(0); });
  flavor = version.find("MariaDB") != std::string::npos ? mysql::Server::kMariaDB
                                                        : mysql::Server::kMySQL;
  return server;
}

// The live tables of the server's current schema, from information_schema.
std::vector<mysql::TableDef> liveTables(db::Database& server) {
  std::vector<mysql::TableDef> tables;
  auto h = server.Root();
  h.Query(
      "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
      "TABLE_TYPE = 'BASE TABLE' ORDER BY TABLE_NAME",
      {}, [&](const db::Row& r) {
        tables.emplace_back();
        tables.back().Name = r.Text(0);
      });
  auto table = [&](const std::string& name) -> mysql::TableDef* {
    for (auto& t : tables) {
      if (t.Name == name) return &t;
    }
    return nullptr;
  };
  h.Query(
      "SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT "
      "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
      "ORDER BY TABLE_NAME, ORDINAL_POSITION",
      {}, [&](const db::Row& r) {
        mysql::TableDef* t = table(r.Text(0));
        if (t == nullptr) return;
        mysql::ColumnDef c;
        c.Name = r.Text(1);
        c.Type = mysql::NormalType(r.Text(2));
        c.Nullable = r.Text(3) == "YES";
        c.Default = r.IsNull(4) ? std::nullopt : mysql::NormalDefault(r.Text(4));
        t->Columns.push_back(std::move(c));
      });
  h.Query(
      "SELECT TABLE_NAME, INDEX_NAME, NON_UNIQUE, COLUMN_NAME FROM information_schema.STATISTICS "
      "WHERE TABLE_SCHEMA = DATABASE() ORDER BY TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX",
      {}, [&](const db::Row& r) {
        mysql::TableDef* t = table(r.Text(0));
        if (t == nullptr) return;
        std::string name = r.Text(1);
        if (t->Indexes.empty() || t->Indexes.back().Name != name) {
          t->Indexes.emplace_back();
          t->Indexes.back().Name = name;
          t->Indexes.back().Unique = r.Int(2) == 0;
        }
        t->Indexes.back().Columns.push_back(r.Text(3));
      });
  return tables;
}

// SHOW CREATE TABLE of every live table, each followed by ";", joined by one empty line.
std::string dumpMysql(db::Database& server) {
  std::string out;
  for (const auto& t : liveTables(server)) {
    std::string name = t.Name;
    server.Root().Query("SHOW CREATE TABLE " + db::QuoteName(name), {}, [&](const db::Row& r) {
      if (!out.empty()) out += "\n\n";
      out += r.Text(1);
      out += ';';
    });
  }
  return out;
}

// Runs `list` on the server as the SQLite applier does: "-- Apply --", each statement printed
// (table drops printed as skipped and not run), the first failure rolls back and is thrown.
// MySQL commits each DDL statement by itself, so statements before a failing one stay.
void applyMysql(db::Database& server, const std::vector<std::string>& list, const Options& o) {
  Print(o.Out, "-- Apply --\n");
  db::Transaction tx(server, db::TxMode::kWrite);
  for (size_t i = 0; i < list.size(); ++i) {
    if (IsSkippedDrop(list, i)) {
      Print(o.Out, fmt::format("-- Skipped: {};\n", list[i]));
      continue;
    }
    Print(o.Out, fmt::format("{};\n", list[i]));
    tx.DB().Exec(list[i]);
  }
  if (o.BeforeCommit) {
    o.BeforeCommit(list, [&](std::string_view sql, const db::Params& params) {
      tx.DB().Exec(sql, params);
    });
  }
  tx.Commit();
}

std::string joinList(const std::vector<std::string>& list, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += sep;
    out += list[i];
  }
  return out;
}

}  // namespace

void ConnectionCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::optional<Facility> FindFacility(const db::Dialect& dialect) {
  // The one place that pairs an engine with the way its schema is read and changed.
  if (&dialect == &db::SqliteDialect()) return Facility::kSqliteCatalogue;
  if (&dialect == &db::MysqlDialect()) return Facility::kMysqlServer;
  return std::nullopt;
}

Facility FacilityFor(const db::Dialect& dialect) {
  if (auto f = FindFacility(dialect)) return *f;
  throw core::Error(fmt::format("no schema comparison for the database type \"{}\"", dialect.Name));
}

std::string SchemaFolderOf(const db::DbConfig& config) {
  const db::Dialect* dialect = db::FindDialect(config.Type);
  return std::string(dialect != nullptr ? dialect->SchemaFolder : config.Type);
}

Schema OpenSchema(db::Database* pool, const db::DbConfig& config, Mode dryRun, Output out) {
  Schema s;
  const db::Dialect& dialect = db::DialectFor(config.Type);
  switch (FacilityFor(dialect)) {
    case Facility::kMysqlServer:
      s.Server = openMysql(pool, config, s.Flavor);
      break;
    case Facility::kSqliteCatalogue:
      s.Db = openSqlite(config);
      break;
  }
  s.generatorMode = s.sqlParser = std::string(dialect.Name);
  s.dbconfig = config;
  s.options.DryRun = dryRun;
  s.options.Out = std::move(out);
  return s;
}

Schema NewSchema(db::Database* pool, const db::DbConfig& config, Mode dryRun, Output out) {
  try {
    return OpenSchema(pool, config, dryRun, std::move(out));
  } catch (const std::exception& e) {
    log::Fatal(e.what());
  }
}

std::string readFiles(std::string_view folder) {
  std::string prefix = std::string(folder) + "/";
  std::string text;
  bool found = false;
  // The table is sorted by path, which is the name order of a walk of one folder.
  for (const auto& f : embedded::Schema()) {
    if (folder.empty() || !f.path.starts_with(prefix)) continue;
    found = true;
    std::string_view name = f.path.substr(f.path.rfind('/') + 1);
    if (!name.ends_with(".sql")) continue;
    text += f.data;
    text += '\n';
  }
  if (!found) throw core::Error(fmt::format("open {}: file does not exist", folder));
  return text;
}

std::vector<std::string> DeclaredTables(std::string_view folder) {
  std::string prefix = std::string(folder) + "/";
  std::vector<std::string> out;
  for (const auto& f : embedded::Schema()) {
    if (folder.empty() || !f.path.starts_with(prefix)) continue;
    std::string_view name = f.path.substr(prefix.size());
    if (name.find('/') != std::string_view::npos || !name.ends_with(".sql")) continue;
    out.emplace_back(name.substr(0, name.size() - 4));
  }
  return out;
}

std::string Schema::DumpDDLs() const {
  if (Server) return dumpMysql(*Server);
  return schema::DumpDDLs(Db.get());
}

std::vector<std::string> Schema::GetDeltaDDLs() {
  options.DesiredDDLs = options.Files.empty() ? readFiles(SchemaFolderOf(dbconfig)) : options.Files;
  if (Server) {
    return mysql::Generate(mysql::ParseDDL(options.DesiredDDLs), liveTables(*Server), Flavor);
  }
  std::string live = DumpDDLs();
  return GenerateDDLs(options.DesiredDDLs, live);
}

void showDDLs(const std::vector<std::string>& list, DropTable drop, std::string_view first,
              std::string_view suffix, const Output& out) {
  std::string text = "-- dry run --\n";
  if (!first.empty()) {
    text += first;
    text += '\n';
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (drop == DropTable::kNotPermitted && IsSkippedDrop(list, i)) {
      text += fmt::format("-- Skipped: {};\n", list[i]);
    } else {
      text += fmt::format("{};\n", list[i]);
      text += suffix;
    }
  }
  Print(out, text);
}

void Schema::ApplyDDLs(const std::vector<std::string>& list) {
  if (options.DryRun == Mode::kDryRun) log::Println("--- dry run ---");
  if (list.empty()) {
    log::Println("No changes required");
    return;
  }
  if (options.DryRun == Mode::kDryRun) {
    showDDLs(list, DropTable::kNotPermitted, "", "", options.Out);
    return;
  }
  if (Server) {
    applyMysql(*Server, list, options);
    return;
  }
  BeforeCommit finish;
  if (options.BeforeCommit) {
    finish = [this](const std::vector<std::string>& ran) {
      options.BeforeCommit(ran, [this](std::string_view sql, const db::Params& params) {
        db::detail::ExecOn(Db.get(), sql, params);
      });
    };
  }
  // Another process opening the same file may have migrated it since `list` was made.
  if (!options.DesiredDDLs.empty()) {
    ApplyDelta(Db.get(), options.DesiredDDLs, options.Out, finish);
    return;
  }
  ApplyStatements(Db.get(), list, options.Out, finish);
}

void initDB(Schema& schema, const std::vector<std::string>& list) {
  log::Println("Initiaizing the database");
  schema.ApplyDDLs(list);
  log::Println("Database initialization successful");
}

void updateDB(Schema& schema, const std::vector<std::string>& list) {
  log::Println("Updating the database schema");
  log::Printf("[{}]", joinList(list, " "));
  if (schema.Server) {
    schema.ApplyDDLs(list);
    log::Println("Updating the database schema successful");
    return;
  }
  std::filesystem::path snapshot = db::GenBackupFile();
  db::Backup(schema.dbconfig.DbName, snapshot);

  db::DbConfig trialConfig;
  trialConfig.Type = std::string(db::SqliteDialect().Name);  // db::Backup writes an SQLite file
  trialConfig.DbName = snapshot.string();
  Schema trial = NewSchema(nullptr, trialConfig, Mode::kApply, schema.options.Out);
  // The trial on the copy: a failure here leaves the live file untouched.
  trial.ApplyDDLs(list);
  schema.ApplyDDLs(list);
  log::Println("Updating the database schema successful");
  // The snapshot stays in its folder: it holds the database as it was before the upgrade.
  trial.Close();
}

namespace {

constexpr std::string_view kVersionName = "schema_version";

// The tables of an SQLite database with their columns (name, NOT NULL, default).
std::vector<mysql::TableDef> sqliteTables(sqlite3* db) {
  std::vector<mysql::TableDef> tables;
  auto each = [&](const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw db::detail::errorOf(db, sqlite3_errcode(db));
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
    sqlite3_finalize(stmt);
  };
  auto text = [](sqlite3_stmt* st, int i) {
    const auto* t = sqlite3_column_text(st, i);
    return t != nullptr ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  };
  each("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
       "ORDER BY name",
       [&](sqlite3_stmt* st) { tables.emplace_back().Name = text(st, 0); });
  for (auto& t : tables) {
    each("PRAGMA table_info(" + db::QuoteName(t.Name) + ")", [&](sqlite3_stmt* st) {
      mysql::ColumnDef c;
      c.Name = text(st, 1);
      c.Nullable = sqlite3_column_int(st, 3) == 0;
      if (sqlite3_column_type(st, 4) != SQLITE_NULL) c.Default = text(st, 4);
      t.Columns.push_back(std::move(c));
    });
  }
  return tables;
}

// The tables the desired text declares and those of the live database, in the same form.
std::pair<std::vector<mysql::TableDef>, std::vector<mysql::TableDef>> bothTableSets(
    Schema& schema, const std::string& desired) {
  if (schema.Server) return {mysql::ParseDDL(desired), liveTables(*schema.Server)};
  // SQLite parses the desired text itself, in a database of its own in memory.
  sqlite3* raw = nullptr;
  sqlite3_open(":memory:", &raw);
  Connection memory(raw);
  char* err = nullptr;
  if (sqlite3_exec(raw, desired.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = err != nullptr ? err : "unreadable schema files";
    sqlite3_free(err);
    throw core::Error(why);
  }
  return {sqliteTables(raw), sqliteTables(schema.Db.get())};
}

// "" when a build with the `files` tables can serve a database of `live` tables unchanged:
// every table and column it reads or writes is there, and every column it does not know of
// takes a default (or may be null) when it inserts a row. Else what does not fit.
std::string unfitFor(const std::vector<mysql::TableDef>& files,
                     const std::vector<mysql::TableDef>& live) {
  auto find = [](const auto& list, const std::string& name) -> const auto* {
    for (const auto& x : list) {
      if (x.Name == name) return &x;
    }
    return static_cast<decltype(&list.front())>(nullptr);
  };
  for (const auto& t : files) {
    const auto* have = find(live, t.Name);
    if (have == nullptr) return fmt::format("the table {} is missing", t.Name);
    for (const auto& c : t.Columns) {
      if (find(have->Columns, c.Name) == nullptr) {
        return fmt::format("the column {}.{} is missing", t.Name, c.Name);
      }
    }
    for (const auto& c : have->Columns) {
      if (find(t.Columns, c.Name) == nullptr && !c.Nullable && !c.Default) {
        return fmt::format("the column {}.{} needs a value this build does not write", t.Name,
                           c.Name);
      }
    }
  }
  return "";
}

// The version recorded in the database; nullopt when there is none (an empty database or one
// migrated before versions were recorded).
std::optional<int> recordedVersion(Schema& schema) {
  std::string text;
  if (schema.Server) {
    try {
      schema.Server->Root().Query("SELECT `value` FROM `service_meta` WHERE `name` = ?",
                                  {std::string(kVersionName)},
                                  [&](const db::Row& r) { text = r.Text(0); });
    } catch (const db::DbError& e) {
      if (e.IsUnavailable() && e.kind() != db::DbError::Kind::kOther) throw;
      return std::nullopt;  // no such table yet
    }
  } else {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(schema.Db.get(),
                           "SELECT `value` FROM `service_meta` WHERE `name` = 'schema_version'",
                           -1, &stmt, nullptr) != SQLITE_OK) {
      return std::nullopt;
    }
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  if (text.empty()) return std::nullopt;
  return std::atoi(text.c_str());
}

void recordVersion(Schema& schema, int version) {
  std::string value = std::to_string(version);
  if (schema.Server) {
    schema.Server->Root().Exec(
        "INSERT INTO `service_meta` (`name`, `value`) VALUES (?, ?) ON DUPLICATE KEY UPDATE "
        "`value` = VALUES(`value`)",
        {std::string(kVersionName), value});
    return;
  }
  sqlite3_stmt* stmt = nullptr;
  sqlite3* db = schema.Db.get();
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO `service_meta` (`name`, `value`) VALUES (?, ?) ON "
                         "CONFLICT (`name`) DO UPDATE SET `value` = excluded.`value`",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    throw db::detail::errorOf(db, sqlite3_errcode(db));
  }
  sqlite3_bind_text(stmt, 1, kVersionName.data(), static_cast<int>(kVersionName.size()),
                    SQLITE_STATIC);
  sqlite3_bind_text(stmt, 2, value.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw db::detail::errorOf(db, rc);
}

// Runs `apply` with `list`. A server runs each DDL statement on its own, so instances that
// start together on one database race to make the same changes: a change another instance
// made meanwhile (a table, column or index already there, or already gone) is not an error
// of this one's. The difference is then computed again and the rest applied, a few times.
template <class Apply>
void migrateRacing(Schema& schema, std::vector<std::string> list, Apply&& apply) {
  for (int attempt = 1;; ++attempt) {
    try {
      apply(list);
      return;
    } catch (const db::DbError& e) {
      // 1050 table exists, 1060 column exists, 1061 index exists, 1091 nothing to drop.
      const int code = e.code();
      const bool raced = schema.Server && (code == 1050 || code == 1060 || code == 1061 || code == 1091);
      if (!raced || attempt == 10) throw;
      log::Printf("the schema changed meanwhile (another instance starting?): comparing again");
      list = schema.GetDeltaDDLs();
      if (list.empty()) return;
    }
  }
}

// The migration's audit event, written in the transaction of its statements (after them:
// the first migration makes the trail's table), so that a change and its event commit
// together. Nothing that ran, nothing recorded.
void recordSchemaApplied(Schema& schema, db::Database* pool, std::string how) {
  if (pool == nullptr) return;
  schema.options.BeforeCommit = [pool, how = std::move(how)](const std::vector<std::string>& ran,
                                                             const Options::Runner& run) {
    if (ran.empty()) return;
    nlohmann::ordered_json detail{{"how", how}, {"statements", ran.size()}};
    auto insert = db::AuditEventInsertOf({.Action = "schema.applied",
                                          .ObjectKind = "schema",
                                          .ObjectName = pool->Config().DbName,
                                          .Detail = detail.dump()});
    run(insert.Sql, insert.Values);
  };
}

}  // namespace

void syncDB(const db::DbConfig& config, db::Database* pool, const Output& out,
            const FileSet& files) {
  Schema schema = NewSchema(pool, config, Mode::kApply, out);
  schema.options.Files = files.Files;
  if (schema.Server) {
    // Instances starting together take turns: the later ones find the schema current. The
    // lock is the facility's connection's, released when it closes (on every path). A
    // server that does not give it (a cluster node may not) leaves the retries below.
    try {
      schema.Server->Root().Query("SELECT GET_LOCK(?, 60)", {"tessarine_schema." + config.DbName},
                                  nullptr);
    } catch (const db::DbError&) {
    }
  }
  std::string live;
  try {
    live = schema.DumpDDLs();
  } catch (const std::exception& e) {
    log::Printf("error getting ddls {}", e.what());
    throw;
  }
  std::vector<std::string> list;
  try {
    list = schema.GetDeltaDDLs();
  } catch (const std::exception& e) {
    log::Printf("error getting delta ddls {}", e.what());
    throw;
  }
  const std::optional<int> recorded = live.empty() ? std::nullopt : recordedVersion(schema);
  log::Printf("schema version {}, database at {}", files.Version,
              recorded ? std::to_string(*recorded) : std::string(live.empty() ? "none (empty)" : "none"));
  recordSchemaApplied(schema, pool, live.empty() ? "created" : "updated");
  if (live.empty()) {
    migrateRacing(schema, list, [&](const std::vector<std::string>& l) { initDB(schema, l); });
    recordVersion(schema, files.Version);
    return;
  }
  if (recorded && *recorded > files.Version) {
    // A newer build migrated the database (a rolling upgrade under way): this one must not
    // undo its changes, and serves only when the newer schema fits it.
    auto [want, have] = bothTableSets(schema, schema.options.DesiredDDLs);
    if (std::string unfit = unfitFor(want, have); !unfit.empty()) {
      log::Fatalf("the database's schema (version {}) is newer than this build's (version {}) "
                  "and does not fit it: {}; run a build of version {} or later",
                  *recorded, files.Version, unfit, *recorded);
    }
    log::Printf("the database's schema (version {}) is newer than this build's (version {}): "
                "serving it unchanged", *recorded, files.Version);
    return;
  }
  if (list.empty()) {
    log::Println("No database updates required");
  } else {
    try {
      migrateRacing(schema, list, [&](const std::vector<std::string>& l) { updateDB(schema, l); });
    } catch (const std::exception& e) {
      log::Fatal(e.what());
    }
  }
  if (recorded != files.Version) recordVersion(schema, files.Version);
}

void SchemaMigrateHook(const core::Settings& settings, db::Database& db) {
  (void)settings;
  try {
    syncDB(db.Config(), &db);
  } catch (const std::exception&) {
    // Already logged; start-up continues and requests fail on their own statements.
  }
}

// ---- endpoint operations ----

namespace {

template <class F>
OperationResult withSchema(db::Database& db, Mode mode, F&& body) {
  OperationResult r;
  db::DbConfig config;
  try {
    config = db::GetConfig(db.ConfigText());
  } catch (const std::exception& e) {
    r.Error = e.what();
    return r;
  }
  try {
    Schema schema = OpenSchema(&db, config, mode);
    body(schema, r);
  } catch (const std::exception& e) {
    r.Error = e.what();
  }
  return r;
}

}  // namespace

OperationResult ShowSchema(db::Database& db) {
  return withSchema(db, Mode::kDryRun,
                    [](Schema& s, OperationResult& r) { r.Value = s.DumpDDLs(); });
}

OperationResult ShowSchemaChanges(db::Database& db) {
  return withSchema(db, Mode::kDryRun, [](Schema& s, OperationResult& r) {
    r.Value = joinList(s.GetDeltaDDLs(), "\n");
  });
}

OperationResult ApplySchemaChanges(db::Database& db) {
  return ApplySchemaChanges(
      db, {.Action = "schema.applied", .ObjectKind = "schema", .ObjectName = db.Config().DbName});
}

OperationResult ApplySchemaChanges(db::Database& db, db::AuditEventRow event) {
  return withSchema(db, Mode::kApply, [&](Schema& s, OperationResult& r) {
    auto list = s.GetDeltaDDLs();
    r.Value = list;
    s.options.BeforeCommit = [&](const std::vector<std::string>& ran, const Options::Runner& run) {
      if (ran.empty()) return;
      nlohmann::ordered_json detail{{"how", "applied"}, {"statements", ran.size()}};
      event.Detail = detail.dump();
      auto insert = db::AuditEventInsertOf(event);
      run(insert.Sql, insert.Values);
    };
    s.ApplyDDLs(list);
  });
}

}  // namespace tessarine::schema
