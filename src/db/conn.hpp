// The SQLite engine's connection with its cache of prepared statements. Internal to db/ (and
// the schema code, which needs the library's error translation).
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "db/db.hpp"

namespace tessarine::db::detail {

// The DbError of a failed library call on `db` (or of `rc` alone when `db` is null).
DbError errorOf(sqlite3* db, int rc);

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

// The MySQL engine of `config` (db/mysql.cpp), signing in with `password`. Connect() throws
// DbError when the server cannot be reached.
std::unique_ptr<Engine> NewMysqlEngine(const DbConfig& config, std::string password);

}  // namespace tessarine::db::detail
