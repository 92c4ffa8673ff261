// The SQLite engine: its connection with the cache of prepared statements, the library's
// error translation, and the opener of a database file. Internal to db/ (and the schema code
// and the backup, which work on connections of their own).
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "db/db.hpp"

namespace tessarine::db::detail {

// The DbError of a failed library call on `db` (or of `rc` alone when `db` is null).
DbError errorOf(sqlite3* db, int rc);

// Runs one statement with `params` bound on a connection of the caller's own (the schema
// facility's, a restore's), inside whatever transaction it has open, without logging.
// Throws DbError.
void ExecOn(sqlite3* db, std::string_view sql, const Params& params);

// Owns one sqlite3 handle. Not thread-safe: one user at a time (the pool sees to that).
class SqliteConn final : public Conn {
 public:
  // Opens `path` with the sqlite3_open_v2 `flags`; throws DbError.
  SqliteConn(const std::string& path, int flags);
  ~SqliteConn() override;
  SqliteConn(const SqliteConn&) = delete;
  SqliteConn& operator=(const SqliteConn&) = delete;

  int64_t Run(std::string_view sql, const Params& params,
              const std::function<void(const Row&)>* each) override;
  int64_t RunScript(std::string_view sql) override;
  void Begin(TxMode mode) override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() const override;
  // The file answers a read and is not opened read-only.
  std::string Readiness() override;

  // Runs statements without parameters and without logging; throws DbError.
  void Exec(const char* sql);
  // The cached prepared statement of `sql` (one statement), prepared on first use. Owned by
  // this connection; reset it after use. Throws DbError.
  sqlite3_stmt* Prepare(std::string_view sql);
  sqlite3* raw() const { return db_; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  static constexpr size_t kMaxCached = 128;

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*, Hash, std::equal_to<>> cache_;
};

}  // namespace tessarine::db::detail

namespace tessarine::db {

// The opener of SqliteDialect(): the file config.DbName, created owner-only
// (0600) when missing, with every connection set up as Database describes. Opens the first
// connection at once; throws DbError when the file cannot be opened.
std::unique_ptr<Database> OpenSqlite(const DbConfig& config, DbOptions options);

}  // namespace tessarine::db
