// The SQLite engine: pooled connections to one file with their pragmas, cached prepared
// statements, bound values, rows, and the library's errors as DbError kinds.
#include "db/sqlite.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessarine::db {

namespace {

// The current row of an SQLite statement.
class SqliteRow final : public detail::RowSource {
 public:
  explicit SqliteRow(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int Size() const override { return sqlite3_column_count(stmt_); }
  std::string_view Name(int i) const override { return sqlite3_column_name(stmt_, i); }
  bool IsNull(int i) const override { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  bool IsText(int i) const override { return sqlite3_column_type(stmt_, i) == SQLITE_TEXT; }
  int64_t Int(int i) const override { return sqlite3_column_int64(stmt_, i); }
  double Real(int i) const override { return sqlite3_column_double(stmt_, i); }
  std::string_view TextView(int i) const override {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    if (p == nullptr) return {};
    return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))};
  }

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace

namespace detail {

DbError errorOf(sqlite3* db, int rc) {
  int ext = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  auto kind = DbError::Kind::kOther;
  switch (ext & 0xff) {
    case SQLITE_CONSTRAINT:
      kind = ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY
                 ? DbError::Kind::kDuplicateKey
                 : DbError::Kind::kInvalidValue;  // NOT NULL, CHECK, a foreign key
      break;
    // A value the file cannot take: larger than the library's limit, of the wrong kind.
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
      kind = DbError::Kind::kInvalidValue;
      break;
    case SQLITE_ERROR:
      // A search pattern the caller typed that is too long for LIKE; any other plain error
      // is a statement the file's schema does not fit (kOther).
      if (msg.find("pattern too complex") != std::string::npos) {
        kind = DbError::Kind::kInvalidValue;
      }
      break;
    // The file cannot be used now: still locked after the busy timeout, unreadable,
    // unwritable, full or damaged. None of it is the caller's doing.
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL:
      kind = DbError::Kind::kUnavailable;
      break;
    default:
      break;
  }
  return DbError(kind, ext, msg);
}

SqliteConn::SqliteConn(const std::string& path, int flags) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    DbError err = errorOf(db_, rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw err;
  }
  sqlite3_extended_result_codes(db_, 1);
  // Plans never depend on bound values. Without this, every new value bound to a LIKE
  // pattern expires the cached statement and each run prepares it again.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
}

SqliteConn::~SqliteConn() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

void SqliteConn::Exec(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    DbError e = errorOf(db_, rc);
    sqlite3_free(err);
    throw e;
  }
}

sqlite3_stmt* SqliteConn::Prepare(std::string_view sql) {
  if (auto it = cache_.find(sql); it != cache_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) throw errorOf(db_, rc);
  if (stmt == nullptr) throw DbError(DbError::Kind::kOther, 0, "empty statement");
  for (const char* p = tail; p != nullptr && p < sql.data() + sql.size(); ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
      sqlite3_finalize(stmt);
      throw DbError(DbError::Kind::kOther, 0, "more than one statement in one call");
    }
  }
  // A small bounded cache: the system issues a fixed set of statement texts; anything
  // beyond the bound (texts built per call) simply starts the cache afresh.
  if (cache_.size() >= kMaxCached) {
    for (auto& [s, st] : cache_) sqlite3_finalize(st);
    cache_.clear();
  }
  cache_.emplace(std::string(sql), stmt);
  return stmt;
}

bool SqliteConn::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::string SqliteConn::Readiness() {
  Run("SELECT 1", {}, nullptr);
  return sqlite3_db_readonly(db_, "main") == 1 ? "the database file is read-only" : "";
}

void SqliteConn::Begin(TxMode mode) { Exec(mode == TxMode::kWrite ? "BEGIN IMMEDIATE" : "BEGIN"); }
void SqliteConn::Commit() { Exec("COMMIT"); }
void SqliteConn::Rollback() {
  if (InTransaction()) Exec("ROLLBACK");
}

int64_t SqliteConn::RunScript(std::string_view sql) {
  std::string text(sql);
  Exec(text.c_str());
  return sqlite3_changes64(db_);
}

}  // namespace detail

namespace {

using detail::Conn;
using detail::SqliteConn;

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

// Switches the file to write-ahead logging. The switch needs the file to itself: while
// another process creates the same new file (a writer between its first read and its
// commit), SQLite answers "database is locked" at once instead of waiting out the busy
// timeout, so the switch is tried again for as long as that timeout.
void setWal(SqliteConn& conn) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
  for (;;) {
    try {
      conn.Exec("PRAGMA journal_mode=WAL");
      return;
    } catch (const DbError& e) {
      if ((e.code() & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= until) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Folds the write-ahead log into the database file on a thread of its own, on a pooled
// connection, once a commit has left the log at kPages or more: SQLite's own automatic
// checkpoint does the same inside the commit, which made a writer wait for the copy into
// the file and its sync (for a 10 MB document about half of the whole write) before its
// request could be answered. The log holds every committed page meanwhile, so nothing is at
// risk; a log that still grows past kInlinePages (the thread finds no free connection, or
// cannot keep up) is folded by the committing connection, as SQLite would.
class Checkpointer {
 public:
  static constexpr int kPages = 1000;  // SQLite's own threshold
  static constexpr int kInlinePages = 64 * kPages;

  ~Checkpointer() { Detach(); }

  void Attach(Database& db) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    db_ = &db;
    stop_ = false;
    thread_ = std::thread([this] { run(); });
  }

  void Detach() {
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) return;
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard lock(mutex_);
    db_ = nullptr;
  }

  // The write-ahead log hook of every pooled connection.
  static int Hook(void* self, sqlite3* conn, const char* name, int pages) {
    if (pages < kPages) return SQLITE_OK;
    auto* c = static_cast<Checkpointer*>(self);
    if (pages < kInlinePages) {
      std::lock_guard lock(c->mutex_);
      if (c->db_ != nullptr && !c->stop_) {
        c->pending_ = true;
        c->wake_.notify_one();
        return SQLITE_OK;
      }
    }
    // As SQLite's own hook: a checkpoint that cannot run now is left to a later commit.
    sqlite3_wal_checkpoint_v2(conn, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return pending_ || stop_; });
      if (stop_) return;
      pending_ = false;
      Database* db = db_;
      lock.unlock();
      try {
        // Never waits for a connection: with none free the next commit asks again.
        if (auto lease = db->TryAcquire()) {
          auto& conn = static_cast<SqliteConn&>(lease->conn());
          sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                    nullptr);
        }
      } catch (const DbError&) {
        // A connection that cannot be opened now; the next commit asks again.
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  Database* db_ = nullptr;  // guarded by mutex_; set while the thread runs
  bool pending_ = false;    // guarded by mutex_
  bool stop_ = false;       // guarded by mutex_
};

std::unique_ptr<Conn> openPooled(const std::string& path, Checkpointer* checkpointer) {
  auto conn = std::make_unique<SqliteConn>(path, kOpenFlags);
  // Without these, concurrent writers fail at once with "database is locked".
  conn->Exec("PRAGMA busy_timeout=5000");
  setWal(*conn);
  conn->Exec("PRAGMA synchronous=NORMAL");
  // No memory map of the file: every pooled connection maps the file on its own, so each
  // page a connection ever read through its map stays in the process's resident size once
  // per connection (eight readers of a 20 MB document: 160 MB more, kept after they are
  // done). Measured, the map saved nothing on long lists (10,000 workbooks: 15.6 ms with
  // it, 13.5 ms without), and a large document read with pread(2) goes straight into the
  // row's buffer.
  conn->Exec("PRAGMA mmap_size=0");
  // Replaces SQLite's automatic checkpoint (see Checkpointer).
  sqlite3_wal_hook(conn->raw(), &Checkpointer::Hook, checkpointer);
  return conn;
}

void bindAll(sqlite3* db, sqlite3_stmt* stmt, const Params& params) {
  int want = sqlite3_bind_parameter_count(stmt);
  if (want != static_cast<int>(params.size())) {
    throw DbError(DbError::Kind::kOther, 0,
                  fmt::format("statement takes {} values, {} given", want, params.size()));
  }
  for (int i = 0; i < want; ++i) {
    int rc = SQLITE_OK;
    const auto& v = params[i].storage();
    if (auto p = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, i + 1, *p);
    } else if (auto d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt, i + 1, *d);
    } else if (auto b = std::get_if<std::string>(&v); b != nullptr && params[i].IsBlob()) {
      rc = sqlite3_bind_blob64(stmt, i + 1, b->data(), b->size(), SQLITE_STATIC);
    } else if (auto s = std::get_if<std::string>(&v)) {
      // The Params outlive the statement's run, so SQLite need not copy the text.
      rc = sqlite3_bind_text64(stmt, i + 1, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else if (auto view = std::get_if<std::string_view>(&v)) {
      rc = sqlite3_bind_text64(stmt, i + 1, view->data(), view->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(stmt, i + 1);
    }
    if (rc != SQLITE_OK) throw detail::errorOf(db, rc);
  }
}

// Resets a cached statement after its run, on every path.
struct StmtReset {
  sqlite3_stmt* stmt;
  ~StmtReset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

// The SQLite engine: connections to one file.
class SqliteEngine final : public detail::Engine {
 public:
  explicit SqliteEngine(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<Conn> Connect() override { return openPooled(path_, &checkpointer_); }
  void Attach(Database& db) override { checkpointer_.Attach(db); }
  void Detach() override { checkpointer_.Detach(); }

 private:
  std::string path_;
  Checkpointer checkpointer_;
};

}  // namespace

void detail::ExecOn(sqlite3* db, std::string_view sql, const Params& params) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    throw errorOf(db, sqlite3_errcode(db));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(stmt, sqlite3_finalize);
  bindAll(db, stmt, params);
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw errorOf(db, rc);
}

int64_t detail::SqliteConn::Run(std::string_view sql, const Params& params,
                                const std::function<void(const Row&)>* each) {
  sqlite3_stmt* stmt = Prepare(sql);
  StmtReset reset{stmt};
  bindAll(db_, stmt, params);
  int64_t rows = 0;
  SqliteRow source(stmt);
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      ++rows;
      if (each != nullptr && *each) (*each)(Row(source));
      continue;
    }
    if (rc == SQLITE_DONE) break;
    throw detail::errorOf(db_, rc);
  }
  if (sqlite3_column_count(stmt) == 0) rows = sqlite3_changes64(db_);
  return rows;
}

std::unique_ptr<Database> OpenSqlite(const DbConfig& config, DbOptions options) {
  // Files the program creates are owner-only; SQLite gives its -wal and -shm files the
  // permissions of the main file.
  if (int fd = ::open(config.DbName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      fd >= 0) {
    ::close(fd);
  }
  auto engine = std::make_unique<SqliteEngine>(config.DbName);
  auto first = engine->Connect();
  return Database::WithEngine(config, std::move(options), std::move(engine), std::move(first));
}

const Dialect& SqliteDialect() {
  static const Dialect d{.Name = "sqlite",
                         .SchemaFolder = "sqlite",
                         .Kind = Storage::kSqliteFile,
                         .IdentifierQuote = '`',
                         .Marks = ParameterMarks::kQuestion,
                         .Open = OpenSqlite};
  return d;
}

}  // namespace tessarine::db
