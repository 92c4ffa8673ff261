// What one database engine is to the rest of the service, chosen once when a database opens:
// its name, schema folder, storage, quoting, parameter marks and opener. Each engine module
// defines its own (db/sqlite.cpp, db/mysql.cpp); Dialects() lists them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tessarine::db {

class Database;
struct DbConfig;
struct DbOptions;

// What stands behind a database, which decides the work around it.
enum class Storage {
  // An SQLite file on this machine, used by one service: it is backed up, snapshotted and
  // restored by copying it with SQLite's backup interface (db/backup.hpp).
  kSqliteFile,
  // A server that several service instances may share: they seal sessions with one key and
  // learn of each other's changes by polling; there is no file to copy.
  kServer,
};

// How a statement marks its parameters.
enum class ParameterMarks {
  kQuestion,  // "?" for each
  kNumbered,  // "$1", "$2", ... by position
};

// The layers above keep their engine-specific parts (the schema comparison, the domain's
// texts) in tables keyed by the dialect, each checked against Dialects() by a test.
struct Dialect {
  std::string_view Name;          // the DbConfig::Type value
  std::string_view SchemaFolder;  // the folder of the embedded DDL files (schema/<folder>)
  Storage Kind = Storage::kSqliteFile;
  char IdentifierQuote = '`';
  ParameterMarks Marks = ParameterMarks::kQuestion;
  int64_t DefaultPort = 0;  // a server's port when DB_PORT is unset; 0 for a file
  // Opens the database of `config`, its first connection at once. Throws DbError.
  std::unique_ptr<Database> (*Open)(const DbConfig& config, DbOptions options) = nullptr;

  // `name` as an identifier: in IdentifierQuote, the quote character doubled inside.
  std::string Quote(std::string_view name) const;
  // The mark of the parameter at `position` (from 1).
  std::string Parameter(size_t position) const;
  // The marks of parameters `first` .. `first + count - 1` joined with ", ".
  std::string Parameters(size_t count, size_t first = 1) const;

  // Whether the dialect reads the house form every statement of the service is written in:
  // backquoted names and "?" marks (SQLite and MySQL do).
  bool ReadsHouseForm() const {
    return IdentifierQuote == '`' && Marks == ParameterMarks::kQuestion;
  }
  // `sql` written in the house form, rewritten for this dialect: each backquoted name quoted
  // by Quote and each "?" replaced by Parameter(n), n counting from 1; text inside '...' and
  // "..." is left as it is. A copy of `sql` when ReadsHouseForm().
  std::string Adapt(std::string_view sql) const;

  bool IsSqliteFile() const { return Kind == Storage::kSqliteFile; }
  bool IsServer() const { return Kind == Storage::kServer; }
};

// Every dialect of this build, in a fixed order (SQLite first).
std::span<const Dialect* const> Dialects();
// The dialect named `name` (DbConfig::Type), or nullptr.
const Dialect* FindDialect(std::string_view name);
// The dialect named `name`; throws DbError (kOther) 'unsupported database type "<name>"'.
const Dialect& DialectFor(std::string_view name);
// The names of every dialect quoted and joined as in '"sqlite" or "mysql"'.
std::string DialectNames();

// The dialects of the engine modules.
const Dialect& SqliteDialect();
const Dialect& MysqlDialect();

}  // namespace tessarine::db
