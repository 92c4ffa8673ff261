// The schema layer: the embedded DDL files, the comparer and applier over one database
// (Schema), the start-up migration (syncDB, SchemaMigrateHook) and the operations behind the
// schema administration endpoints.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/audit_event.hpp"
#include "db/db.hpp"
#include "schema/diff.hpp"
#include "schema/mysql_diff.hpp"

struct sqlite3;

namespace tessarine::core {
struct Settings;
}

namespace tessarine::schema {

enum class Mode {
  kApply,   // statements are run
  kDryRun,  // statements are only listed
};

// The facility's options: the schema layer sets only the dry-run flag and the desired DDL.
struct Options {
  Mode DryRun = Mode::kApply;
  std::string DesiredDDLs;
  Output Out;  // where the facility prints; standard output when empty
  // The desired DDL text in place of the embedded files of dbconfig.Type (tests: the files
  // of another build); empty: the embedded files.
  std::string Files;
  // Runs inside the applying transaction after its statements, before its commit (ApplyDDLs
  // outside a dry run), with the statements that ran and a runner of one more statement in
  // that transaction; a throw rolls the change back. On a server, whose DDL statements
  // commit themselves, it runs after them in a transaction of its own.
  using Runner = std::function<void(std::string_view sql, const db::Params& params)>;
  std::function<void(const std::vector<std::string>& ran, const Runner& run)> BeforeCommit;
};

// The version of this build's schema files. Raised by one with every change of the files:
// the database records the version that last migrated it (table service_meta, name
// "schema_version"), and a build whose files are older than that never changes the schema
// (see syncDB). Builds of one version bring the database in line with their files.
constexpr int kSchemaVersion = 2;

// A set of schema files and its version (syncDB): the embedded files by default.
struct FileSet {
  std::string Files;  // the whole desired DDL text; empty: the embedded files
  int Version = kSchemaVersion;
};

// How the schema of a dialect is read, compared and changed.
enum class Facility {
  kSqliteCatalogue,  // SQLite's catalogue on a connection of its own; SQLite parses the files
  kMysqlServer,      // the server's information_schema; the files parsed as MySQL DDL
};
// The facility of `dialect`, or nullopt for a dialect without one (a test checks that every
// entry of db::Dialects() has one).
std::optional<Facility> FindFacility(const db::Dialect& dialect);
// As FindFacility; throws core::Error for a dialect without one.
Facility FacilityFor(const db::Dialect& dialect);
// The folder of the schema files of config.Type: its dialect's SchemaFolder, or the type
// itself for an unknown one (whose folder then does not exist).
std::string SchemaFolderOf(const db::DbConfig& config);

// Closes a facility connection.
struct ConnectionCloser {
  void operator()(sqlite3* db) const;
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// The comparer and applier over one database. Lives for one operation; its connection is
// closed when it goes out of scope (or by Close). Not thread-safe.
struct Schema {
  Connection Db;          // the facility's own connection to an SQLite database
  std::unique_ptr<db::Database> Server;  // ... or to a MySQL/MariaDB server (one connection)
  mysql::Server Flavor = mysql::Server::kMySQL;  // which server, for the collation name
  db::DbConfig dbconfig;  // the settings it was made for
  Options options;
  std::string generatorMode = "sqlite";  // the dialect statements are written in (its Name)
  std::string sqlParser = "sqlite";      // the dialect DDL is parsed in (its Name)

  // The live schema as DDL text (see DumpDDLs in diff.hpp). Throws db::DbError.
  std::string DumpDDLs() const;
  // The statements that bring the live schema in line with the files of the folder named by
  // dbconfig.Type, each without its closing ";". Throws (a missing folder, a dump or parse
  // error).
  std::vector<std::string> GetDeltaDDLs();
  // Dry run: logs "--- dry run ---" and lists the statements (showDDLs). Otherwise runs them
  // in one transaction, skipping table drops. An empty list logs "No changes required".
  // Throws db::DbError when a statement fails (everything is rolled back).
  void ApplyDDLs(const std::vector<std::string>& list);
  void Close() {
    Db.reset();
    Server.reset();
  }
};

// A Schema on the database of `config` with its own connection. The SQLite facility does not
// use `pool`; the MySQL facility takes the password and statement log of its options (and
// DB_PASSWORD of the process environment without a pool). Throws (std::runtime_error or db::DbError) when the connection cannot be
// opened: the schema endpoints answer that error and the service keeps running.
Schema OpenSchema(db::Database* pool, const db::DbConfig& config, Mode dryRun, Output out = {});
// OpenSchema for the start-up migration: a database that cannot be opened there leaves the
// installation unusable, so the failure ends the process (log::Fatal).
Schema NewSchema(db::Database* pool, const db::DbConfig& config, Mode dryRun, Output out = {});

// The desired DDL text of one database kind: every ".sql" file of the embedded folder
// `folder`, in name order, each followed by a line end. Throws std::runtime_error
// "open <folder>: file does not exist" for a folder that is not there.
std::string readFiles(std::string_view folder);

// The tables the embedded folder `folder` declares: the names of its ".sql" files (one file
// per table, named after it), in name order; empty for a folder that is not there.
std::vector<std::string> DeclaredTables(std::string_view folder);

// The dry-run listing on `out`: "-- dry run --", `first` on its own line when not empty,
// then per statement "-- Skipped: <s>;" for a table drop that may not run, else "<s>;"
// followed by `suffix`.
enum class DropTable { kNotPermitted, kPermitted };
void showDDLs(const std::vector<std::string>& list, DropTable drop, std::string_view first,
              std::string_view suffix, const Output& out = {});

// The start-up migration of the database of `config`: a new database gets the whole schema
// (initDB); a populated one that differs is upgraded (updateDB) after a trial on a snapshot;
// "No database updates required" otherwise. Throws when the live schema or the difference
// cannot be read (logged as "error getting ddls <e>" / "error getting delta ddls <e>") and
// when a new database's creation fails. A failed upgrade ends the process (log::Fatal).
//
// Versions: the database's recorded version (none: an empty or an earlier database) is
// compared with `files.Version` and logged ("schema version 2, database at 2"). Files newer
// than the database, or of its version, migrate it and record their version. Files older
// than the database never alter or drop anything: the service serves the newer schema when
// it fits this build (every table and column the files declare is there, and every column
// they do not know takes a default), and otherwise start-up ends (log::Fatal) saying so.
void syncDB(const db::DbConfig& config, db::Database* pool, const Output& out = {},
            const FileSet& files = {});
// Logs "Initiaizing the database", applies `list`, logs "Database initialization
// successful". Throws the apply error.
void initDB(Schema& schema, const std::vector<std::string>& list);
// Logs "Updating the database schema" and the list, snapshots the live file, applies `list`
// to the snapshot and then to the live database, logs "Updating the database schema
// successful". Throws the first failure; after a failed trial the live file is untouched.
// A MySQL server cannot be snapshotted (backup is not supported there): its list is applied
// to the live schema directly.
void updateDB(Schema& schema, const std::vector<std::string>& list);

// The body of SchemaMigrateHook: syncDB with the open database's settings; its errors are
// logged by syncDB and otherwise not acted on.
void SchemaMigrateHook(const core::Settings& settings, db::Database& db);

// ---- operations of the schema administration endpoints ----

// A value and an error, either of which may be absent (Value is null when absent).
struct OperationResult {
  nlohmann::json Value;
  std::optional<std::string> Error;
};

// None of the three ends the process: a configuration that cannot be read or a connection
// that cannot be opened is returned as the error.
// The live schema as DDL text.
OperationResult ShowSchema(db::Database& db);
// The pending statements joined with "\n" ("" when nothing is pending).
OperationResult ShowSchemaChanges(db::Database& db);
// Applies the pending statements; the value is the list of statements (also when applying
// failed, together with the error).
// `event`: the audit event written with the changes, in their transaction ("schema.applied",
// with the number of statements added to its detail); none when nothing is applied.
OperationResult ApplySchemaChanges(db::Database& db, db::AuditEventRow event);
// The same, recorded as the service's own ("system").
OperationResult ApplySchemaChanges(db::Database& db);

}  // namespace tessarine::schema
