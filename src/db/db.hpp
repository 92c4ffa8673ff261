// The database: the pool of connections of one engine (SQLite or MySQL/MariaDB), statements
// with bound values, transactions and their retries, and the handle a request's context
// carries. Its settings are db/config.hpp, its errors db/error.hpp, bound values and rows
// db/value.hpp, the statement log db/statement_log.hpp (all included here). Records and their
// hooks build on this in db/entity.hpp.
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
#include "db/config.hpp"
#include "db/dialect.hpp"
#include "db/error.hpp"
#include "db/statement_log.hpp"
#include "db/time.hpp"
#include "db/value.hpp"

namespace tessarine::db {

class Database;

// ---- the database ----

enum class TxMode {
  // Writers queue. SQLite: BEGIN IMMEDIATE takes the write lock at once. MySQL: every SELECT
  // inside the transaction locks the rows it reads (FOR UPDATE), so two writers that read
  // the same rows run one after the other instead of losing an update.
  kWrite,
  kRead,  // read-only work: SQLite BEGIN (deferred), MySQL a consistent read
};

struct DbOptions {
  // Parameter values are left out of the logged SQL (placeholders stay) in production.
  bool ProductionMode = false;
  // How many replaced content documents each workbook keeps in its history (the setting
  // TESSARINE_HISTORY_VERSIONS); 0 keeps none.
  size_t HistoryVersions = 50;
  // How many days a deleted workbook stays restorable in the trash before the sweep purges
  // it (the setting TESSARINE_TRASH_DAYS); 0 purges at the next sweep.
  size_t TrashDays = 30;
  // The most connections open at once; a statement waits for a free one beyond that.
  size_t MaxConnections = 8;
  // Whether statements are logged at all: in development, or when asked for
  // (TESSARINE_LOG_SQL=1); off in production, where one instance under load would write
  // hundreds of megabytes a minute.
  StatementLogging LogStatements = StatementLogging::kOn;
  // The statement log's destination; empty means standard output (flushed per entry).
  StatementSink StatementLog;
  // MySQL: the account's password (the value of DB_PASSWORD). Kept in memory only; never
  // part of DbConfig, its JSON text or any log.
  std::string Password;
  // Transient failures (DbError::IsTransient) are tried again: a transaction this many times
  // in all, after a random pause below RetryDelay, then below twice that, and so on up to
  // MaxRetryDelay.
  // Ten: on a cluster whose instances write through several nodes, saves and lock changes
  // of one busy workbook conflict at certification again and again.
  int MaxTries = 10;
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
  // "" when the database behind this connection can take a write now, else why not (a
  // read-only server, a cluster node that is not synced or has no quorum). Throws DbError
  // when the database does not answer.
  virtual std::string Readiness() {
    Run("SELECT 1", {}, nullptr);
    return {};
  }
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
  // Work the engine does for the open database between requests (SQLite: folding its
  // write-ahead log into the file). Attach runs once the pool exists, Detach before it closes.
  virtual void Attach(Database&) {}
  virtual void Detach() {}
};
}  // namespace detail

class Handle;
class Transaction;

// An open database: a pool of connections of one engine.
//  - "sqlite": one file; every connection uses busy_timeout 5000 ms, journal_mode=WAL and
//    synchronous=NORMAL, with extended result codes. The write-ahead log is folded into the
//    file by a thread of the database after commits that leave it large, not by the commit.
//  - "mysql": a MySQL or MariaDB server (MariaDB Connector/C), reached at Host:Port or
//    through DriverOptions.Connection.SocketPath, as User with the password of DB_PASSWORD,
//    schema DbName. Sessions run in UTC with strict SQL, READ COMMITTED and found-rows counts
//    (an UPDATE reports the rows it matched, as SQLite does). A connection found lost is
//    closed and the next statement opens a new one.
// Thread-safe: any number of threads may run statements and transactions at once; each gets
// its own connection for the statement or the whole transaction.
class Database {
 public:
  // Opens `config` through the opener of the dialect its Type names (DialectFor). Opens the
  // first connection at once. Throws DbError on failure (an unknown Type, an unreachable
  // server).
  static std::unique_ptr<Database> Open(const DbConfig& config, DbOptions options = {});
  // A database over `engine`, which has already opened `first`, in `dialect` (null: the
  // dialect of config.Type, DialectFor; throws DbError for an unknown one).
  static std::unique_ptr<Database> WithEngine(const DbConfig& config, DbOptions options,
                                              std::unique_ptr<detail::Engine> engine,
                                              std::unique_ptr<detail::Conn> first,
                                              const db::Dialect* dialect = nullptr);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The settings the database was opened with and their JSON text (see OpenAtStart).
  const DbConfig& Config() const { return config_; }
  const std::string& ConfigText() const { return configText_; }
  void SetConfigText(std::string text) { configText_ = std::move(text); }
  const DbOptions& Options() const { return options_; }
  // The engine's dialect, fixed when the database opened: every engine-specific decision
  // above the pool asks it, never Config().Type.
  const db::Dialect& Dialect() const { return *dialect_; }

  // Runs "SELECT 1" on a pooled connection; throws DbError on failure.
  void Ping();
  // Whether the database can take a write now, asked on a pooled connection: "" when it
  // can, else why not (Conn::Readiness). Throws DbError when it does not answer.
  std::string Readiness();

  // Closes every connection not in use; returns how many stay open (leased). With none
  // left, SQLite folds its write-ahead log into the file and removes -wal and -shm. A later
  // request opens a new connection. The engine's own work between requests ends first
  // (SQLite: commits fold the log themselves from then on).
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
  // How many connections are open, and how many of them are leased right now.
  struct PoolState {
    size_t open = 0;
    size_t inUse = 0;
  };
  PoolState Pool();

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
  // An idle connection, or a new one within MaxConnections; nullopt rather than a wait
  // (all leased, or paused). Throws DbError when a new connection cannot be opened.
  std::optional<Lease> TryAcquire();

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
  Database(DbConfig config, DbOptions options, const db::Dialect& dialect);
  void release(std::unique_ptr<detail::Conn> conn);

  DbConfig config_;
  const db::Dialect* dialect_;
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

  // Statements are written in the house form (backquoted names, "?" marks) and reach the
  // engine as its dialect reads them (Dialect::Adapt).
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

// ---- openers ----

// Opens a database of one kind: the slot each engine module fills.
using DatabaseOpener =
    std::function<std::unique_ptr<Database>(const DbConfig& config, DbOptions options)>;
// The opener of the dialect named `type` ("sqlite", "mysql"), or an empty function.
DatabaseOpener OpenerFor(std::string_view type);

}  // namespace tessarine::db
