// The schema-diff reader: a DDL text compared with the service's own schema in both
// directions (as the desired schema and as the live one), then the statements it yields
// applied to a database holding the live schema.
//
// The facility runs what it reads in an in-memory database, and the texts it reads in the
// service are our own files and SQLite's catalogue: statements. A text is therefore only
// passed on when it holds CREATE statements alone and they run here within a bounded
// number of steps (a CREATE TABLE ... AS SELECT can loop for ever; ATTACH or VACUUM INTO
// would write files).
#include <sqlite3.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "schema/diff.hpp"
#include "schema/schema.hpp"

namespace schema = tessarine::schema;

namespace {

constexpr int kStepBudget = 200000;  // virtual machine steps, counted in blocks of 1000

struct Budget {
  int left = kStepBudget / 1000;
};

int countSteps(void* budget) { return --static_cast<Budget*>(budget)->left < 0 ? 1 : 0; }

// `sql` with leading blanks and comments removed.
std::string_view skipBlanks(std::string_view sql) {
  for (;;) {
    while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front()))) {
      sql.remove_prefix(1);
    }
    if (sql.starts_with("--")) {
      size_t end = sql.find('\n');
      sql.remove_prefix(end == std::string_view::npos ? sql.size() : end);
    } else if (sql.starts_with("/*")) {
      size_t end = sql.find("*/", 2);
      sql.remove_prefix(end == std::string_view::npos ? sql.size() : end + 2);
    } else {
      return sql;
    }
  }
}

bool startsWithCreate(std::string_view sql) {
  sql = skipBlanks(sql);
  if (sql.size() < 6) return false;
  for (size_t i = 0; i < 6; ++i) {
    if (std::tolower(static_cast<unsigned char>(sql[i])) != "create"[i]) return false;
  }
  return sql.size() == 6 || !std::isalnum(static_cast<unsigned char>(sql[6]));
}

struct Connection {
  sqlite3* db = nullptr;
  Budget budget;
  Connection() {
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
        SQLITE_OK) {
      throw std::runtime_error("cannot open an in-memory database");
    }
    sqlite3_progress_handler(db, 1000, countSteps, &budget);
  }
  ~Connection() { sqlite3_close_v2(db); }
};

// True when every statement of `ddl` is a CREATE statement and all of them run on a fresh
// in-memory database within the step budget.
bool harmless(const std::string& ddl) {
  Connection c;
  const char* next = ddl.c_str();
  while (*next != '\0') {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(c.db, next, -1, &stmt, &tail) != SQLITE_OK) return false;
    if (stmt == nullptr) break;  // only blanks and comments left
    bool ok = startsWithCreate(std::string_view(next, static_cast<size_t>(tail - next)));
    int rc = SQLITE_DONE;
    if (ok) {
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
    }
    sqlite3_finalize(stmt);
    if (!ok || rc != SQLITE_DONE) return false;
    next = tail;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string own = schema::readFiles("sqlite");
  std::string ddl(reinterpret_cast<const char*>(data), size);
  if (ddl.find('\0') != std::string::npos || !harmless(ddl)) return 0;

  std::vector<std::string> towardInput, towardOwn;
  try {
    towardInput = schema::GenerateDDLs(ddl, own);
    towardOwn = schema::GenerateDDLs(own, ddl);
  } catch (const std::runtime_error&) {
    return 0;  // a text SQLite reads but the facility refuses
  }
  for (size_t i = 0; i < towardInput.size(); ++i) (void)schema::IsSkippedDrop(towardInput, i);
  for (size_t i = 0; i < towardOwn.size(); ++i) (void)schema::IsSkippedDrop(towardOwn, i);

  // The migration itself, on the service's schema (the statements come from the input's
  // definitions, so they get the same step budget).
  Connection c;
  if (sqlite3_exec(c.db, own.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return 0;
  try {
    schema::ApplyStatements(c.db, towardInput, [](std::string_view) {});
    (void)schema::DumpDDLs(c.db);
  } catch (const tessarine::db::DbError&) {
    // a statement SQLite refuses on the live data rolls the whole list back
  }
  return 0;
}
