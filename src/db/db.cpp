// The connection pool over an engine, statements run through it, transactions and their
// retries, and handles carried by a request's context.
#include "db/db.hpp"

#include <fmt/format.h>
#include <strings.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "core/log.hpp"
#include "core/metrics.hpp"
#include "core/util.hpp"

namespace tessarine::db {

using detail::Conn;

// ---- Database ----

Database::Database(DbConfig config, DbOptions options, const db::Dialect& dialect)
    : config_(std::move(config)), dialect_(&dialect), options_(std::move(options)) {
  if (options_.MaxConnections == 0) options_.MaxConnections = 1;
}

Database::~Database() {
  if (engine_) engine_->Detach();
}

DatabaseOpener OpenerFor(std::string_view type) {
  const db::Dialect* dialect = FindDialect(type);
  if (dialect == nullptr || dialect->Open == nullptr) return {};
  return dialect->Open;
}

std::unique_ptr<Database> Database::Open(const DbConfig& config, DbOptions options) {
  return DialectFor(config.Type).Open(config, std::move(options));
}

std::unique_ptr<Database> Database::WithEngine(const DbConfig& config, DbOptions options,
                                               std::unique_ptr<detail::Engine> engine,
                                               std::unique_ptr<detail::Conn> first,
                                               const db::Dialect* dialect) {
  if (dialect == nullptr) dialect = &DialectFor(config.Type);
  // Private constructor: make_unique cannot reach it.
  std::unique_ptr<Database> db(new Database(config, std::move(options), *dialect));
  db->engine_ = std::move(engine);
  db->configText_ = ToJSON(config).dump();
  db->release(std::move(first));
  {
    std::lock_guard lock(db->mutex_);
    db->open_ = 1;
  }
  db->engine_->Attach(*db);
  return db;
}

Database::Lease::Lease(Database* db, std::unique_ptr<detail::Conn> conn)
    : db_(db), conn_(std::move(conn)) {}
Database::Lease::Lease(Lease&& o) noexcept : db_(o.db_), conn_(std::move(o.conn_)) {}
Database::Lease::~Lease() {
  if (conn_ != nullptr) db_->release(std::move(conn_));
}

namespace {

core::metrics::Family& txCounter() {
  static auto& f = core::metrics::Registry::Default().Counter(
      "tessarine_db_transactions_total", "Database transactions ended, by outcome.", {"outcome"});
  return f;
}

}  // namespace

Database::Lease Database::Acquire() {
  static auto& waits = core::metrics::Registry::Default()
                           .Counter("tessarine_db_pool_waits_total",
                                    "Times a statement waited for a free pooled connection.")
                           .With({});
  std::unique_lock lock(mutex_);
  bool waited = false;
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
    if (!waited) waits.Add(1);
    waited = true;
    freed_.wait(lock);
  }
}

std::optional<Database::Lease> Database::TryAcquire() {
  std::unique_lock lock(mutex_);
  if (paused_) return std::nullopt;
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    if (conn->Usable()) return Lease(this, std::move(conn));
    --open_;
    lock.unlock();
    conn.reset();
    return std::nullopt;
  }
  if (open_ >= options_.MaxConnections) return std::nullopt;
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

Database::PoolState Database::Pool() {
  std::lock_guard lock(mutex_);
  return PoolState{.open = open_, .inUse = open_ - idle_.size()};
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

std::string Database::Readiness() {
  auto lease = Acquire();
  return lease.conn().Readiness();
}

size_t Database::CloseIdle() {
  // The engine's own work first: a fold of the log under way holds a connection, and the
  // file is to be left whole.
  engine_->Detach();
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

void logStatement(const DbOptions& opts, const std::source_location& where,
                  std::chrono::steady_clock::duration elapsed, int64_t rows, std::string_view sql,
                  const Params& params, const DbError* error) {
  if (opts.LogStatements == StatementLogging::kOff) return;
  LogStatement(opts.StatementLog,
               opts.ProductionMode ? LoggedValues::kPlaceholders : LoggedValues::kInlined, where,
               elapsed, rows, sql, params, error);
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
    logStatement(db.Options(), where, std::chrono::steady_clock::now() - start, rows, sql, params, &e);
    throw;
  }
  logStatement(db.Options(), where, std::chrono::steady_clock::now() - start, rows, sql, params,
               nullptr);
  return rows;
}

}  // namespace

namespace {

// Calls `run(text)` with `sql` as the database's dialect reads it. Every statement of the
// service is written in the house form (Dialect::ReadsHouseForm); a dialect that reads
// another gets it rewritten here, at the one door all statements pass.
template <class F>
auto inDialect(const Database& db, std::string_view sql, F&& run) {
  if (db.Dialect().ReadsHouseForm()) return run(sql);
  const std::string adapted = db.Dialect().Adapt(sql);
  return run(std::string_view(adapted));
}

}  // namespace

int64_t Handle::Exec(std::string_view house, const Params& params, std::source_location where) const {
  return inDialect(*db_, house, [&](std::string_view sql) {
    return timed(*db_, conn_, sql, params, where,
                 [&](Conn& c) { return c.Run(sql, params, nullptr); });
  });
}

int64_t Handle::Query(std::string_view house, const Params& params,
                      const std::function<void(const Row&)>& each,
                      std::source_location where) const {
  return inDialect(*db_, house, [&](std::string_view sql) {
    return timed(*db_, conn_, sql, params, where,
                 [&](Conn& c) { return c.Run(sql, params, &each); });
  });
}

void Handle::ExecScript(std::string_view house, std::source_location where) const {
  inDialect(*db_, house, [&](std::string_view sql) {
    return timed(*db_, conn_, sql, {}, where, [&](Conn& c) { return c.RunScript(sql); });
  });
}

// ---- retries ----

bool detail::BeforeRetry(Database& db, const DbError& error, int attempt) {
  const DbOptions& o = db.Options();
  if (attempt >= o.MaxTries) return false;
  db.CountRetry();
  static auto& retries = core::metrics::Registry::Default().Counter(
      "tessarine_db_retries_total", "Database transactions tried again, by cause.", {"cause"});
  retries.Inc({error.KindName()});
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
  static auto& commits = txCounter().With({"commit"});
  commits.Add(1);
}

void Transaction::Rollback() {
  if (done_) return;
  done_ = true;
  static auto& rollbacks = txCounter().With({"rollback"});
  rollbacks.Add(1);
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