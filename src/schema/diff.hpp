// The schema-diff facility for SQLite: dumps a live schema as DDL, computes the statements
// that turn one schema into another (SQLite itself parses both DDL texts, in memory), and
// runs a statement list in one transaction without ever dropping a table.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tessarine::schema {

// Where the facility prints ("-- Apply --", the statements); standard output when empty.
using Output = std::function<void(std::string_view text)>;

// The stored CREATE statement of every table whose name does not begin with "sqlite_", then
// of every view, every index with stored SQL and every trigger (each kind in creation
// order), each followed by ";", joined by one empty line. "" for an empty database. Throws
// db::DbError.
std::string DumpDDLs(sqlite3* db);

// The statements (without closing ";") that turn the schema of `liveDDL` into that of
// `desiredDDL`; empty when they agree. Missing tables and indexes are created; a changed
// index is dropped and created again; columns appended to a table are added with ADD COLUMN
// where SQLite allows it, any other table change rebuilds the table keeping its rows (copy
// into a new table, drop the old one, rename, create the indexes); tables that only the live
// schema has get a "DROP TABLE" statement (which the applier skips). Throws
// std::runtime_error when either text does not parse.
std::vector<std::string> GenerateDDLs(std::string_view desiredDDL, std::string_view liveDDL);

// True when statement `i` of `list` drops a table and may not run: every "DROP TABLE"
// except the drop step of a table rebuild made by GenerateDDLs (immediately after the copy
// of all its rows into the new table and immediately before the rename of that table).
bool IsSkippedDrop(const std::vector<std::string>& list, size_t i);

// Runs `list` in one transaction on `db`: prints "-- Apply --", then for each statement
// either "-- Skipped: <statement>;" (IsSkippedDrop) or "<statement>;" and runs it. At the
// first failing statement rolls back and throws db::DbError; otherwise commits.
// `finish`, when given, runs inside that transaction after the statements and before the
// commit, with the statements that ran; a throw from it rolls everything back.
using BeforeCommit = std::function<void(const std::vector<std::string>& ran)>;
void ApplyStatements(sqlite3* db, const std::vector<std::string>& list, const Output& out,
                     const BeforeCommit& finish = {});

// Brings `db` to `desiredDDL` like ApplyStatements(db, GenerateDDLs(desiredDDL, DumpDDLs(db)))
// but compares under the transaction's write lock: a process that changed the schema between
// an earlier comparison and this call is seen, and nothing it did is run again. Returns the
// statements it ran.
std::vector<std::string> ApplyDelta(sqlite3* db, std::string_view desiredDDL, const Output& out,
                                    const BeforeCommit& finish = {});

// Writes `text` to `out`, or to standard output (flushed) when `out` is empty.
void Print(const Output& out, std::string_view text);

}  // namespace tessarine::schema
