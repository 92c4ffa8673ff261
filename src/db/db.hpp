// The database connection: connection settings (DbConfig), the pool of connections of one
// engine (SQLite or MySQL/MariaDB), statements with bound values, transactions, the statement
// log and DbError. Records and their hooks build on this in db/entity.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/context.hpp"
#include "core/message.hpp"
#include "db/time.hpp"

namespace tessarine::core {
struct Settings;
}

namespace tessarine::db {

// ---- connection settings ----

struct DbConfig {
  std::string Type;    // "type": "sqlite" or "mysql"; also the folder of schema files
  std::string Host;    // "host" (MySQL)
  int64_t Port = 0;    // "port" (MySQL)
  std::string User;    // "user" (MySQL)
  std::string DbName;  // "dbName": the SQLite file path, or the MySQL schema name
  struct {
    struct {
      std::string SocketPath;  // "socketPath"
    } Connection;              // "connection"
  } DriverOptions;             // "driverOptions"
};

nlohmann::ordered_json ToJSON(const DbConfig& config);

// Parses the connection settings text. Throws std::runtime_error "DB_CONFIG is not set" when
// `text` is empty; on malformed JSON logs "Error parsing dbconfig <text>" on the plain logger
// and throws the parse error. Unknown keys are ignored, absent keys leave members empty.
DbConfig GetConfig(std::string_view text);

// The SQLite file of a configuration folder: `configDir` / "tessarine.db".
std::filesystem::path DbFilePath(const std::filesystem::path& configDir);

// ---- errors ----

// A database failure. Duplicate keys (a unique index or the primary key) and "record not
// found" are told apart from every other error, and so are the failures that are not the
// caller's doing:
//  - kConflict: the database gave up the transaction to let another go first (a deadlock, a
//    lock wait that timed out, a cluster's certification failure). It was rolled back whole;
//    running it again may succeed.
//  - kConnectionLost: the connection broke before the transaction's commit was sent. Nothing
//    of it was kept; running it again on a new connection may succeed.
//  - kCommitUnknown: the connection broke while the commit was under way. The transaction
//    may or may not have been kept, so it is not run again.
//  - kUnavailable: the database cannot be reached or cannot do the work now (no server, no
//    quorum, the disk is full or the file cannot be written).
// A core::Error: the response pipeline writes one that reaches it as a Message carrying its
// text, and answers the four kinds above as "the database is unavailable" (503).
class DbError : public core::Error {
 public:
  enum class Kind {
    kOther,
    kDuplicateKey,
    kNotFound,
    kConflict,
    kConnectionLost,
    kCommitUnknown,
    kUnavailable
  };
  DbError(Kind kind, int code, const std::string& what)
      : core::Error(what), kind_(kind), code_(code) {}
  Kind kind() const { return kind_; }
  // The engine's error number (SQLite extended result code, MySQL error number), 0 when none.
  int code() const { return code_; }
  bool IsDuplicateKey() const { return kind_ == Kind::kDuplicateKey; }
  bool IsNotFound() const { return kind_ == Kind::kNotFound; }
  // Running the whole transaction again may succeed (kConflict, kConnectionLost).
  bool IsTransient() const { return kind_ == Kind::kConflict || kind_ == Kind::kConnectionLost; }
  // The failure is the database's, not the caller's: one of the four kinds above.
  bool IsUnavailable() const {
    return IsTransient() || kind_ == Kind::kCommitUnknown || kind_ == Kind::kUnavailable;
  }
  // A short name of the kind for log lines ("conflict", "connection lost", ...).
  std::string_view KindName() const;

  static DbError NotFound() { return DbError(Kind::kNotFound, 0, "record not found"); }

 private:
  Kind kind_;
  int code_;
};

// ---- values ----

// A parameter that the statement log writes as "***" in every mode (passwords, hashes).
struct Secret {
  std::string value;
};

// One bound value: NULL, integer, real or text. Booleans bind as 1/0, times as their
// database text form, an empty optional as NULL.
class Value {
 public:
  // std::string_view: text borrowed from the caller (see Borrow).
  using Storage = std::variant<std::monostate, int64_t, double, std::string, std::string_view>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::nullopt_t) {}
  Value(bool b) : v_(int64_t{b ? 1 : 0}) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Value(I i)
      : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Time t) : v_(FormatDbTime(t)), time_(true) {}
  Value(Secret s) : v_(std::move(s.value)), secret_(true) {}
  // Text that is not copied: it must outlive every statement run with this value. Records'
  // columns are bound so (a document of many megabytes is not copied to be written).
  enum class Log { kShown, kMasked };
  static Value Borrow(std::string_view text, Log log) {
    Value v;
    v.v_ = text;
    v.secret_ = log == Log::kMasked;
    return v;
  }
  // Binary data, bound as a BLOB (never as text, which an engine may check or convert); the
  // statement log writes its size only.
  static Value Bytes(std::string bytes) {
    Value v;
    v.v_ = std::move(bytes);
    v.blob_ = true;
    return v;
  }
  template <class T>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }

  const Storage& storage() const { return v_; }
  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool IsSecret() const { return secret_; }
  // A time, held in its database text form (engines without that form convert it).
  bool IsTime() const { return time_; }
  bool IsBlob() const { return blob_; }
  // The value as an SQL literal for the statement log ("'it''s'", "12", "NULL", "***").
  std::string ToLiteral() const;

 private:
  Storage v_;
  bool secret_ = false;
  bool time_ = false;
  bool blob_ = false;
};

using Params = std::vector<Value>;

namespace detail {
// What a Row reads: the current row of one engine's result. Columns count from 0.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual int Size() const = 0;
  virtual std::string_view Name(int i) const = 0;
  virtual bool IsNull(int i) const = 0;
  // True when the engine holds the value as text (a boolean then reads "true"/"1").
  virtual bool IsText(int i) const = 0;
  virtual int64_t Int(int i) const = 0;
  virtual double Real(int i) const = 0;
  // Times come back in the database text form whatever the engine ("2024-03-05 10:11:12.345+00:00").
  virtual std::string_view TextView(int i) const = 0;
};
}  // namespace detail

// One result row, valid only inside the callback that receives it.
class Row {
 public:
  explicit Row(const detail::RowSource& source) : src_(&source) {}
  int Size() const;
  std::string_view Name(int i) const;
  // The index of the column named `name`, or -1.
  int Index(std::string_view name) const;
  bool IsNull(int i) const;
  int64_t Int(int i) const;
  double Real(int i) const;
  bool Bool(int i) const;
  std::string Text(int i) const;
  std::string_view TextView(int i) const;  // valid until the next call on this row
  // The column read as a time; ZeroTime() for NULL; throws DbError when unreadable.
  Time TimeAt(int i) const;
  std::optional<std::string> OptText(int i) const;
  std::optional<Time> OptTime(int i) const;
  std::optional<bool> OptBool(int i) const;

 private:
  const detail::RowSource* src_;
};

// ---- the database ----

enum class TxMode {
  // Writers queue. SQLite: BEGIN IMMEDIATE takes the write lock at once. MySQL: every SELECT
  // inside the transaction locks the rows it reads (FOR UPDATE), so two writers that read
  // the same rows run one after the other instead of losing an update.
  kWrite,
  kRead,  // read-only work: SQLite BEGIN (deferred), MySQL a consistent read
};

// Where the statement log goes; called with one whole entry.
using StatementSink = std::function<void(std::string_view entry)>;

struct DbOptions {
  // Parameter values are left out of the logged SQL (placeholders stay) in production.
  bool ProductionMode = false;
  // How many replaced content documents each workbook keeps in its history (the setting
  // TESSARINE_HISTORY_VERSIONS); 0 keeps none.
  size_t HistoryVersions = 50;
  // The most connections open at once; a statement waits for a free one beyond that.
  size_t MaxConnections = 8;
  // The statement log's destination; empty means standard output (flushed per entry).
  StatementSink StatementLog;
  // MySQL: the account's password (the value of DB_PASSWORD). Kept in memory only; never
  // part of DbConfig, its JSON text or any log.
  std::string Password;
  // Transient failures (DbError::IsTransient) are tried again: a transaction this many times
  // in all, after a random pause below RetryDelay, then below twice that, and so on up to
  // MaxRetryDelay.
  int MaxTries = 6;
  std::chrono::milliseconds RetryDelay{20};
  std::chrono::milliseconds MaxRetryDelay{1000};
};

class Database;

namespace detail {
// One connection of an engine. Not thread-safe: the pool gives it to one user at a time.
class Conn {
 public:
  virtual ~Conn() = default;
  // Runs one statement; calls `each` per row when given. Returns rows seen (queries) or rows
  // matched by the change (other statements). Throws DbError.
  virtual int64_t Run(std::string_view sql, const Params& params,
                      const std::function<void(const Row&)>* each) = 0;
  // Runs several statements without parameters; returns the rows changed by the last.
  virtual int64_t RunScript(std::string_view sql) = 0;
  virtual void Begin(TxMode mode) = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;
  // False once the connection is known to be lost; the pool then closes it.
  virtual bool Usable() const { return true; }
};

// Before try `attempt` + 1 of a transaction (or statement) that failed transiently with
// `error`: false when Options().MaxTries are used up; otherwise counts the retry, logs the
// AppLogger line "database retry" with the cause, waits a jittered pause and returns true.
bool BeforeRetry(Database& db, const DbError& error, int attempt);

// Opens the connections of one database.
class Engine {
 public:
  virtual ~Engine() = default;
  // Throws DbError when the database cannot be reached.
  virtual std::unique_ptr<Conn> Connect() = 0;
};
}  // namespace detail

class Handle;
class Transaction;

// An open database: a pool of connections of one engine.
//  - "sqlite": one file; every connection uses busy_timeout 5000 ms, journal_mode=WAL and
//    synchronous=NORMAL, with extended result codes.
//  - "mysql": a MySQL or MariaDB server (MariaDB Connector/C), reached at Host:Port or
//    through DriverOptions.Connection.SocketPath, as User with the password of DB_PASSWORD,
//    schema DbName. Sessions run in UTC with strict SQL, READ COMMITTED and found-rows counts
//    (an UPDATE reports the rows it matched, as SQLite does). A connection found lost is
//    closed and the next statement opens a new one.
// Thread-safe: any number of threads may run statements and transactions at once; each gets
// its own connection for the statement or the whole transaction.
class Database {
 public:
  // Opens `config` through the opener of its Type (see OpenerFor). Opens the first
  // connection at once. Throws DbError on failure (an unknown Type, an unreachable server).
  static std::unique_ptr<Database> Open(const DbConfig& config, DbOptions options = {});
  // A database over `engine`, which has already opened `first`.
  static std::unique_ptr<Database> WithEngine(const DbConfig& config, DbOptions options,
                                              std::unique_ptr<detail::Engine> engine,
                                              std::unique_ptr<detail::Conn> first);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The settings the database was opened with and their JSON text (see InitDB).
  const DbConfig& Config() const { return config_; }
  const std::string& ConfigText() const { return configText_; }
  void SetConfigText(std::string text) { configText_ = std::move(text); }
  const DbOptions& Options() const { return options_; }

  // Runs "SELECT 1" on a pooled connection; throws DbError on failure.
  void Ping();

  // Closes every connection not in use; returns how many stay open (leased). With none
  // left, SQLite folds its write-ahead log into the file and removes -wal and -shm. A later
  // request opens a new connection.
  size_t CloseIdle();

  // Runs `attempt()` (one whole transaction: begin, work, commit) and, when it fails with a
  // transient DbError, again, as detail::BeforeRetry allows. Every other exception, and a
  // commit of unknown outcome, propagates at once.
  template <class F>
  auto Retrying(F&& attempt) -> decltype(attempt()) {
    for (int n = 1;; ++n) {
      try {
        return attempt();
      } catch (const DbError& e) {
        if (!e.IsTransient() || !detail::BeforeRetry(*this, e, n)) throw;
      }
    }
  }
  // Retries made since the database was opened (each logged once).
  uint64_t RetryCount() const { return retries_.load(std::memory_order_relaxed); }
  void CountRetry() { retries_.fetch_add(1, std::memory_order_relaxed); }

  // A handle on this database bound to `ctx`: each statement runs on its own pooled
  // connection in autocommit mode.
  Handle Root(core::Context ctx = {});

  // ---- used by Handle and Transaction ----
  class Lease {
   public:
    Lease(Database* db, std::unique_ptr<detail::Conn> conn);
    Lease(Lease&&) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    detail::Conn& conn() const { return *conn_; }

   private:
    Database* db_;
    std::unique_ptr<detail::Conn> conn_;
  };
  Lease Acquire();

  // ---- pausing (a restore replaces the file under the pool) ----
  // Holds new statements back and waits until every leased connection has come back (work
  // under way finishes), then closes every connection. Returns false, and pauses nothing,
  // when connections are still leased after `drain`. While paused, a statement that needs a
  // connection waits up to `PausedWait` for Resume and then fails with a DbError of kind
  // kUnavailable (answered as 503 "database_unavailable"). Connections made after Resume
  // open the file anew. One pause at a time; the pausing thread must not use the pool.
  bool Pause(std::chrono::milliseconds drain);
  void Resume();
  static constexpr std::chrono::milliseconds PausedWait{3000};

 private:
  explicit Database(DbConfig config, DbOptions options);
  void release(std::unique_ptr<detail::Conn> conn);

  DbConfig config_;
  std::unique_ptr<detail::Engine> engine_;
  std::string configText_;
  DbOptions options_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<detail::Conn>> idle_;  // guarded by mutex_
  size_t open_ = 0;                                  // guarded by mutex_
  bool paused_ = false;                              // guarded by mutex_
  std::atomic<uint64_t> retries_{0};
};

// What a statement's callers see of a database: the database (or one transaction) plus the
// request context whose signed-in user the record hooks stamp. Cheap to copy; must not
// outlive its Database or Transaction.
class Handle {
 public:
  Handle(Database& db, core::Context ctx) : db_(&db), ctx_(std::move(ctx)) {}
  Handle(Database& db, detail::Conn& conn, core::Context ctx)
      : db_(&db), conn_(&conn), ctx_(std::move(ctx)) {}

  // Runs one statement; returns the number of rows it changed. Throws DbError.
  int64_t Exec(std::string_view sql, const Params& params = {},
               std::source_location where = std::source_location::current()) const;
  // Runs one query and calls `each` per row; returns the number of rows. Throws DbError
  // (and lets exceptions of `each` through).
  int64_t Query(std::string_view sql, const Params& params,
                const std::function<void(const Row&)>& each,
                std::source_location where = std::source_location::current()) const;
  // Runs several statements without parameters (DDL scripts). Logged as one entry.
  void ExecScript(std::string_view sql,
                  std::source_location where = std::source_location::current()) const;

  const core::Context& Context() const { return ctx_; }
  Handle WithContext(core::Context ctx) const {
    Handle h = *this;
    h.ctx_ = std::move(ctx);
    return h;
  }
  Database& database() const { return *db_; }
  bool InTransaction() const { return conn_ != nullptr; }

 private:
  Database* db_;
  detail::Conn* conn_ = nullptr;  // null: lease a connection per statement
  core::Context ctx_;
};

// A transaction on one pooled connection. Rolled back by the destructor unless Commit ran.
// Not thread-safe: one thread uses a transaction at a time.
class Transaction {
 public:
  Transaction(Database& db, TxMode mode = TxMode::kWrite, core::Context ctx = {});
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Throws DbError when the commit fails (the transaction is then rolled back).
  void Commit();
  void Rollback();
  // A handle whose statements run inside this transaction.
  Handle DB() const;
  // `ctx` of the constructor carrying this transaction's handle, so that GetDB(Context())
  // runs inside it.
  core::Context Context() const;

 private:
  Database* db_;
  Database::Lease lease_;
  core::Context ctx_;
  bool done_ = false;
};

// ---- handles from a context ----

// The key under which a context carries its own Handle (a transaction's, see
// Transaction::Context), and the key of the open Database.
extern const core::ContextKey DbContextKey;
extern const core::ContextKey DatabaseContextKey;

// `ctx` carrying `db` (the process entry puts the open database into every request).
core::Context WithDatabase(const core::Context& ctx, Database& db);

// Every operation's handle: the Handle carried under DbContextKey (rebound to `ctx`), else a
// handle on the database of WithDatabase bound to `ctx`. Throws DbError when `ctx` carries
// neither.
Handle GetDB(const core::Context& ctx);

// Runs `fn(context)` in one write transaction and commits, or, when `ctx` already carries a
// transaction, runs it inside that one. An exception from `fn` rolls the transaction back
// and propagates; a transient failure runs the whole transaction again (Database::Retrying),
// so `fn` may run more than once and must leave nothing behind in memory that a second run
// would trip over.
template <class F>
auto Transact(const core::Context& ctx, F&& fn) -> decltype(fn(ctx)) {
  Handle h = GetDB(ctx);
  if (h.InTransaction()) return fn(ctx);
  return h.database().Retrying([&]() -> decltype(fn(ctx)) {
    Transaction tx(h.database(), TxMode::kWrite, ctx);
    if constexpr (std::is_void_v<decltype(fn(ctx))>) {
      fn(tx.Context());
      tx.Commit();
    } else {
      auto result = fn(tx.Context());
      tx.Commit();
      return result;
    }
  });
}

// ---- openers ----

// Opens a database of one kind: the slot each engine module fills.
using DatabaseOpener =
    std::function<std::unique_ptr<Database>(const DbConfig& config, DbOptions options)>;
// The opener installed for `type` ("sqlite", "mysql"), or an empty function.
DatabaseOpener OpenerFor(std::string_view type);

// ---- start-up ----

// Where the service's database settings come from.
enum class DbSource {
  kConfigFolder,  // always "tessarine.db" in the configuration folder (the desktop product)
  kEnvironment,   // DB_TYPE "mysql" with DB_HOST, DB_PORT, DB_USER, DB_NAME, DB_SOCKET and
                  // DB_PASSWORD; unset or "sqlite": as kConfigFolder (the plain service)
};

// The settings of a MySQL database from the environment of `settings` (DB_HOST, default
// "127.0.0.1"; DB_PORT, default 3306; DB_USER; DB_NAME; DB_SOCKET). Throws
// std::runtime_error naming the variable that is missing or malformed. The password is not
// part of it: the engine reads DB_PASSWORD itself.
DbConfig MysqlConfigFromEnvironment(const core::Settings& settings);

// The body of DatabaseInitHook: opens the database `source` names (for SQLite
// "tessarine.db" in settings.ConfigDir, creating the folder owner-only when missing; for
// MySQL no file at all), records its DbConfig and JSON text, pings it and logs "connecting
// to db <name> successful" on the plain logger. Ends the process (log::Fatal) with the
// reason when the database cannot be opened or reached.
std::unique_ptr<Database> InitDB(const core::Settings& settings,
                                 DbSource source = DbSource::kConfigFolder);

}  // namespace tessarine::db
