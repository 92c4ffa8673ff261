// The connection pool, statements, transactions and the statement log over an engine, and
// the SQLite engine.
#include "db/db.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <unordered_map>

#include "core/log.hpp"
#include "core/output.hpp"
#include "core/settings.hpp"
#include "core/util.hpp"
#include "db/conn.hpp"

namespace tessarine::db {

// ---- DbConfig ----

nlohmann::ordered_json ToJSON(const DbConfig& c) {
  nlohmann::ordered_json j;
  j["type"] = c.Type;
  j["host"] = c.Host;
  j["port"] = c.Port;
  j["user"] = c.User;
  j["dbName"] = c.DbName;
  j["driverOptions"]["connection"]["socketPath"] = c.DriverOptions.Connection.SocketPath;
  return j;
}

DbConfig GetConfig(std::string_view text) {
  if (text.empty()) throw std::runtime_error("DB_CONFIG is not set");
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    log::Printf("Error parsing dbconfig {}", text);
    throw std::runtime_error(e.what());
  }
  DbConfig c;
  if (!j.is_object()) throw std::runtime_error("dbconfig: not a JSON object");
  auto text_ = [&](const nlohmann::json& o, const char* key, std::string& out) {
    if (auto it = o.find(key); it != o.end() && !it->is_null()) {
      if (!it->is_string())
        throw std::runtime_error(fmt::format("dbconfig: {} is not a text", key));
      out = it->get<std::string>();
    }
  };
  text_(j, "type", c.Type);
  text_(j, "host", c.Host);
  text_(j, "user", c.User);
  text_(j, "dbName", c.DbName);
  if (auto it = j.find("port"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) throw std::runtime_error("dbconfig: port is not an integer");
    c.Port = it->get<int64_t>();
  }
  if (auto d = j.find("driverOptions"); d != j.end() && d->is_object()) {
    if (auto cn = d->find("connection"); cn != d->end() && cn->is_object()) {
      text_(*cn, "socketPath", c.DriverOptions.Connection.SocketPath);
    }
  }
  return c;
}

std::filesystem::path DbFilePath(const std::filesystem::path& configDir) {
  return configDir / "tessarine.db";
}

std::string_view DbError::KindName() const {
  switch (kind_) {
    case Kind::kOther:
      return "error";
    case Kind::kDuplicateKey:
      return "duplicate key";
    case Kind::kNotFound:
      return "not found";
    case Kind::kConflict:
      return "conflict";
    case Kind::kConnectionLost:
      return "connection lost";
    case Kind::kCommitUnknown:
      return "commit outcome unknown";
    case Kind::kUnavailable:
      return "unavailable";
  }
  return "error";
}

// ---- values ----

std::string Value::ToLiteral() const {
  if (secret_) return "***";
  if (blob_) return fmt::format("<{} bytes>", std::get<std::string>(v_).size());
  struct Visit {
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(const std::string& s) const { return (*this)(std::string_view(s)); }
    std::string operator()(std::string_view s) const {
      std::string out = "'";
      for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
      }
      out += '\'';
      return out;
    }
  };
  return std::visit(Visit{}, v_);
}

// ---- rows ----

int Row::Size() const { return src_->Size(); }
std::string_view Row::Name(int i) const { return src_->Name(i); }
int Row::Index(std::string_view name) const {
  for (int i = 0, n = Size(); i < n; ++i) {
    if (Name(i) == name) return i;
  }
  return -1;
}
bool Row::IsNull(int i) const { return src_->IsNull(i); }
int64_t Row::Int(int i) const { return src_->Int(i); }
double Row::Real(int i) const { return src_->Real(i); }
bool Row::Bool(int i) const {
  // Booleans are 1/0; a text "true"/"false" (the column default's form) reads as well.
  if (src_->IsText(i)) {
    auto t = TextView(i);
    return t == "true" || t == "TRUE" || t == "1";
  }
  return src_->Int(i) != 0;
}
std::string_view Row::TextView(int i) const { return src_->TextView(i); }
std::string Row::Text(int i) const { return std::string(TextView(i)); }
Time Row::TimeAt(int i) const {
  if (IsNull(i)) return ZeroTime();
  auto t = ParseDbTime(TextView(i));
  if (!t) {
    throw DbError(DbError::Kind::kOther, 0,
                  fmt::format("column {}: not a time: {}", Name(i), TextView(i)));
  }
  return *t;
}
std::optional<std::string> Row::OptText(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Text(i);
}
std::optional<Time> Row::OptTime(int i) const {
  if (IsNull(i)) return std::nullopt;
  return TimeAt(i);
}
std::optional<bool> Row::OptBool(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Bool(i);
}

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

// ---- connections ----

namespace detail {

DbError errorOf(sqlite3* db, int rc) {
  int ext = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  auto kind = DbError::Kind::kOther;
  switch (ext & 0xff) {
    case SQLITE_CONSTRAINT:
      if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY) {
        kind = DbError::Kind::kDuplicateKey;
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

std::unique_ptr<Conn> openPooled(const std::string& path) {
  auto conn = std::make_unique<SqliteConn>(path, kOpenFlags);
  // Without these, concurrent writers fail at once with "database is locked".
  conn->Exec("PRAGMA busy_timeout=5000");
  setWal(*conn);
  conn->Exec("PRAGMA synchronous=NORMAL");
  // Reads through a read-only memory map of the file instead of a pread(2) copy per page
  // whenever a page is not in this connection's small cache: lists that walk thousands of
  // rows stay linear in their size. Pages mapped are the page cache's; nothing is copied.
  conn->Exec("PRAGMA mmap_size=268435456");
  return conn;
}

std::string shortCaller(const std::source_location& where) {
  std::string_view file = where.file_name();
  size_t last = file.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    size_t prev = file.rfind('/', last - 1);
    if (prev != std::string_view::npos) file = file.substr(prev + 1);
  }
  return fmt::format("{}:{}", file, where.line());
}

// Appends the SQL with each "?" outside quotes replaced by its value's literal.
void appendInlined(std::string& out, std::string_view sql, const Params& params) {
  size_t next = 0;
  char quote = 0;
  size_t run = 0;  // start of the text not yet copied
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '?' && next < params.size()) {
      out.append(sql.substr(run, i - run));
      out += params[next++].ToLiteral();
      run = i + 1;
    }
  }
  out.append(sql.substr(run));
}

constexpr const char* kReset = "\033[0m";
constexpr const char* kGreen = "\033[32m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kBlue = "\033[34;1m";
constexpr const char* kRed = "\033[31;1m";
constexpr const char* kMagenta = "\033[35m";

void writeStdout(std::string_view entry) { core::WriteEntry(STDOUT_FILENO, entry); }

// One statement log entry: "\r\n", the date and time, the caller, then the elapsed time,
// the rows and the SQL; slow statements and errors are flagged in red.
void logStatement(const DbOptions& opts, const std::source_location& where,
                  std::chrono::steady_clock::duration elapsed, int64_t rows, std::string_view sql,
                  const Params& params, const DbError* error) {
  double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  // One buffer per thread: the log runs for every statement, so it avoids fresh allocations.
  thread_local std::string entry;
  entry.clear();
  entry += "\r\n";
  entry += core::LocalStamp();
  entry += ' ';
  entry += kGreen;
  entry += shortCaller(where);
  entry += kReset;
  if (error != nullptr) {
    fmt::format_to(std::back_inserter(entry), " {}{}{}", kMagenta, error->what(), kReset);
  } else if (elapsed >= std::chrono::seconds(1)) {
    fmt::format_to(std::back_inserter(entry), " {}SLOW SQL >= 1s{}", kRed, kReset);
  }
  entry += '\n';
  entry += error != nullptr ? kRed : kYellow;
  fmt::format_to(std::back_inserter(entry), "[{:.3f}ms] {}[rows:", ms, kBlue);
  if (rows < 0) {
    entry += '-';
  } else {
    fmt::format_to(std::back_inserter(entry), "{}", rows);
  }
  entry += ']';
  entry += kReset;
  entry += ' ';
  if (opts.ProductionMode || params.empty()) {
    entry += sql;
  } else {
    appendInlined(entry, sql, params);
  }
  entry += '\n';
  if (opts.StatementLog) {
    opts.StatementLog(entry);
  } else {
    writeStdout(entry);
  }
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
  std::unique_ptr<Conn> Connect() override { return openPooled(path_); }

 private:
  std::string path_;
};

}  // namespace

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

// ---- Database ----

Database::Database(DbConfig config, DbOptions options)
    : config_(std::move(config)), options_(std::move(options)) {
  if (options_.MaxConnections == 0) options_.MaxConnections = 1;
}

Database::~Database() = default;

namespace {

std::unique_ptr<Database> openSqlite(const DbConfig& config, DbOptions options) {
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

std::unique_ptr<Database> openMysql(const DbConfig& config, DbOptions options) {
  auto engine = detail::NewMysqlEngine(config, options.Password);
  auto first = engine->Connect();
  return Database::WithEngine(config, std::move(options), std::move(engine), std::move(first));
}

}  // namespace

DatabaseOpener OpenerFor(std::string_view type) {
  if (type == "sqlite") return openSqlite;
  if (type == "mysql") return openMysql;
  return {};
}

std::unique_ptr<Database> Database::Open(const DbConfig& config, DbOptions options) {
  DatabaseOpener open = OpenerFor(config.Type);
  if (!open) {
    throw DbError(DbError::Kind::kOther, 0,
                  fmt::format("unsupported database type \"{}\"", config.Type));
  }
  return open(config, std::move(options));
}

std::unique_ptr<Database> Database::WithEngine(const DbConfig& config, DbOptions options,
                                               std::unique_ptr<detail::Engine> engine,
                                               std::unique_ptr<detail::Conn> first) {
  // Private constructor: make_unique cannot reach it.
  std::unique_ptr<Database> db(new Database(config, std::move(options)));
  db->engine_ = std::move(engine);
  db->configText_ = ToJSON(config).dump();
  db->release(std::move(first));
  {
    std::lock_guard lock(db->mutex_);
    db->open_ = 1;
  }
  return db;
}

Database::Lease::Lease(Database* db, std::unique_ptr<detail::Conn> conn)
    : db_(db), conn_(std::move(conn)) {}
Database::Lease::Lease(Lease&& o) noexcept : db_(o.db_), conn_(std::move(o.conn_)) {}
Database::Lease::~Lease() {
  if (conn_ != nullptr) db_->release(std::move(conn_));
}

Database::Lease Database::Acquire() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (paused_) {
      if (!freed_.wait_for(lock, PausedWait, [this] { return !paused_; })) {
        throw DbError(DbError::Kind::kUnavailable, 0, "the database is paused");
      }
      continue;
    }
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      if (conn->Usable()) return Lease(this, std::move(conn));
      // Lost while idle (a server restart): closed here, and a new one is opened below.
      --open_;
      lock.unlock();
      conn.reset();
      lock.lock();
      continue;
    }
    if (open_ < options_.MaxConnections) {
      ++open_;
      lock.unlock();
      try {
        return Lease(this, engine_->Connect());
      } catch (...) {
        lock.lock();
        --open_;
        freed_.notify_all();
        throw;
      }
    }
    freed_.wait(lock);
  }
}

void Database::release(std::unique_ptr<detail::Conn> conn) {
  // A connection goes back clean: an abandoned transaction is rolled back first. A lost
  // connection is closed.
  bool keep = conn->Usable();
  if (keep && conn->InTransaction()) {
    try {
      conn->Rollback();
    } catch (const DbError&) {
      keep = false;
    }
  }
  if (!keep || !conn->Usable()) {
    conn.reset();
    std::lock_guard lock(mutex_);
    --open_;
    // A pause waits on the same condition as the statements queued for a connection.
    if (paused_) freed_.notify_all(); else freed_.notify_one();
    return;
  }
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(conn));
  if (paused_) freed_.notify_all(); else freed_.notify_one();
}

bool Database::Pause(std::chrono::milliseconds drain) {
  std::vector<std::unique_ptr<detail::Conn>> closing;
  {
    std::unique_lock lock(mutex_);
    paused_ = true;
    if (!freed_.wait_for(lock, drain, [this] { return idle_.size() == open_; })) {
      paused_ = false;
      freed_.notify_all();
      return false;
    }
    closing = std::move(idle_);
    idle_.clear();
    open_ = 0;
  }
  closing.clear();  // closed outside the lock
  return true;
}

void Database::Resume() {
  std::lock_guard lock(mutex_);
  paused_ = false;
  freed_.notify_all();
}

void Database::Ping() { Root().Query("SELECT 1", {}, nullptr); }

size_t Database::CloseIdle() {
  std::vector<std::unique_ptr<detail::Conn>> closing;
  size_t leased;
  {
    std::lock_guard lock(mutex_);
    closing.swap(idle_);
    open_ -= closing.size();
    leased = open_;
    freed_.notify_all();
  }
  closing.clear();  // outside the lock: closing may checkpoint the log
  return leased;
}

Handle Database::Root(core::Context ctx) { return Handle(*this, std::move(ctx)); }

// ---- Handle ----

namespace {

// Whether a statement outside a transaction that failed with `e` may run again: a conflict
// was rolled back by the server; a lost connection leaves a read harmless to repeat but a
// change perhaps made.
bool retryable(std::string_view sql, const DbError& e) {
  if (e.kind() == DbError::Kind::kConflict) return true;
  if (e.kind() != DbError::Kind::kConnectionLost) return false;
  size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  return sql.size() - i >= 6 && strncasecmp(sql.data() + i, "SELECT", 6) == 0;
}

template <class F>
int64_t timed(Database& db, detail::Conn* conn, std::string_view sql, const Params& params,
              const std::source_location& where, F&& body) {
  auto start = std::chrono::steady_clock::now();
  int64_t rows = -1;
  try {
    if (conn != nullptr) {
      rows = body(*conn);
    } else {
      // Each statement on its own is its own transaction: tried again like one.
      for (int attempt = 1;; ++attempt) {
        try {
          auto lease = db.Acquire();
          rows = body(lease.conn());
          break;
        } catch (const DbError& e) {
          if (!retryable(sql, e)) {
            if (e.kind() == DbError::Kind::kConnectionLost) {
              throw DbError(DbError::Kind::kCommitUnknown, e.code(),
                            fmt::format("outcome of the change unknown: {}", e.what()));
            }
            throw;
          }
          if (!detail::BeforeRetry(db, e, attempt)) throw;
        }
      }
    }
  } catch (const DbError& e) {
    logStatement(db.Options(), where, std::chrono::steady_clock::now() - start, rows, sql, params,
                 &e);
    throw;
  }
  logStatement(db.Options(), where, std::chrono::steady_clock::now() - start, rows, sql, params,
               nullptr);
  return rows;
}

}  // namespace

int64_t Handle::Exec(std::string_view sql, const Params& params, std::source_location where) const {
  return timed(*db_, conn_, sql, params, where,
               [&](Conn& c) { return c.Run(sql, params, nullptr); });
}

int64_t Handle::Query(std::string_view sql, const Params& params,
                      const std::function<void(const Row&)>& each,
                      std::source_location where) const {
  return timed(*db_, conn_, sql, params, where,
               [&](Conn& c) { return c.Run(sql, params, &each); });
}

void Handle::ExecScript(std::string_view sql, std::source_location where) const {
  timed(*db_, conn_, sql, {}, where, [&](Conn& c) { return c.RunScript(sql); });
}

// ---- retries ----

bool detail::BeforeRetry(Database& db, const DbError& error, int attempt) {
  const DbOptions& o = db.Options();
  if (attempt >= o.MaxTries) return false;
  db.CountRetry();
  // Full jitter over a doubling ceiling: transactions that collided once do not collide
  // again in step.
  auto ceiling = o.RetryDelay * (1 << std::min(attempt - 1, 16));
  if (ceiling > o.MaxRetryDelay) ceiling = o.MaxRetryDelay;
  auto ceilingUs = std::chrono::duration_cast<std::chrono::microseconds>(ceiling).count();
  uint64_t r = 0;
  auto bytes = core::RandomBytes(sizeof r);
  std::memcpy(&r, bytes.data(), sizeof r);
  auto delay = std::chrono::microseconds(ceilingUs > 0 ? static_cast<int64_t>(r % ceilingUs) : 0);
  log::AppLogger::Warn("database retry", {{"cause", std::string(error.KindName())},
                                          {"code", error.code()},
                                          {"error", std::string(error.what())},
                                          {"attempt", attempt + 1},
                                          {"delay_ms", delay.count() / 1000.0}});
  log::AppLogger::Flush();
  std::this_thread::sleep_for(delay);
  return true;
}

// ---- Transaction ----

Transaction::Transaction(Database& db, TxMode mode, core::Context ctx)
    : db_(&db), lease_(db.Acquire()), ctx_(std::move(ctx)) {
  lease_.conn().Begin(mode);
}

Transaction::~Transaction() {
  if (!done_) Rollback();
}

void Transaction::Commit() {
  if (done_) throw DbError(DbError::Kind::kOther, 0, "transaction already finished");
  try {
    lease_.conn().Commit();
  } catch (const DbError&) {
    Rollback();
    throw;
  }
  done_ = true;
}

void Transaction::Rollback() {
  if (done_) return;
  done_ = true;
  if (lease_.conn().InTransaction()) {
    try {
      lease_.conn().Rollback();
    } catch (const DbError&) {
      // The pool retries the rollback when the connection is returned.
    }
  }
}

Handle Transaction::DB() const { return Handle(*db_, lease_.conn(), ctx_); }

core::Context Transaction::Context() const { return ctx_.With(&DbContextKey, DB()); }

// ---- handles from a context ----

const core::ContextKey DbContextKey{"db-key"};
const core::ContextKey DatabaseContextKey{"database"};

core::Context WithDatabase(const core::Context& ctx, Database& db) {
  return ctx.With(&DatabaseContextKey, &db);
}

Handle GetDB(const core::Context& ctx) {
  if (const Handle* h = ctx.Get<Handle>(&DbContextKey)) return h->WithContext(ctx);
  if (Database* const* db = ctx.Get<Database*>(&DatabaseContextKey)) return Handle(**db, ctx);
  throw DbError(DbError::Kind::kOther, 0, "no database in the context");
}

}  // namespace tessarine::db
