// Our database layer against the same statements run directly on the SQLite C API, in one
// process and run: a point read by primary key and a single-row insert transaction.
//   build-db/db_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/util.hpp"
#include "db/backup.hpp"
#include "db/db.hpp"
#include "db/entity.hpp"
#include "db/user.hpp"
#include "schema/schema.hpp"

namespace {

using namespace tessarine;

// The point reads walk the seeded ids in turn and wrap round: with 10000 ids, read 10000 is back
// at index 0.
constexpr int kRows = 10000;

// One database file reached by two connections, the layer's `ours` and the plain handle `raw`, and
// shared by the point-read and insert benchmarks. Rows the insert benchmarks add stay in the file
// for whatever runs after them.
struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<db::Database> ours;
  sqlite3* raw = nullptr;
  std::vector<std::string> ids;
  FILE* devNull = nullptr;

  Fixture() {
    dir = std::filesystem::temp_directory_path() /
          ("tessarine-bench-" + core::HexEncode(core::RandomBytes(4)));
    std::filesystem::create_directories(dir);
    db::DbConfig c{.Type = "sqlite", .DbName = (dir / "bench.db").string()};
    devNull = std::fopen("/dev/null", "w");
    db::DbOptions o;
    o.StatementLog = [](std::string_view) {};
    ours = db::Database::Open(c, o);
    // The tables must exist before the seeding below, and before a benchmark prepares a statement
    // on `raw`, since preparing against a missing table fails.
    schema::syncDB(c, ours.get(), [](std::string_view) {});
    // A single transaction holds all the seed rows, so that seeding pays for one commit instead of
    // 10000.
    db::Transaction tx(*ours);
    for (int i = 0; i < kRows; ++i) {
      db::User u;
      u.Name = "User " + std::to_string(i);
      u.Email = "user" + std::to_string(i) + "@example.com";
      u.Role = "editor";
      db::Insert(tx.DB(), u);
      ids.push_back(u.Id);
    }
    tx.Commit();
    sqlite3_open_v2(c.DbName.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // WAL mode is stored in the file, but busy_timeout and synchronous belong to a connection, so
    // `raw` has to set them for itself.
    sqlite3_exec(raw,
                 "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;",
                 nullptr, nullptr, nullptr);
  }
  // Both connections are closed before the directory that holds their file is removed.
  ~Fixture() {
    sqlite3_close(raw);
    ours.reset();
    std::fclose(devNull);
    std::filesystem::remove_all(dir);
  }
};

// Built on the first call, which each caller makes ahead of its loop, so opening and seeding are
// not timed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// The row read back into the record, as the layer does.
void readUser(sqlite3_stmt* s, db::User& u) {
  // The text is copied because SQLite's pointer lasts only until the next step or reset; NULL
  // becomes an empty string.
  auto text = [&](int i) {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? std::string(p, sqlite3_column_bytes(s, i)) : std::string();
  };
  // The indexes 0 to 12 follow the column order of the layer's GetSQL; a column added or moved
  // there must be moved here too.
  u.Id = text(0);
  u.Version = sqlite3_column_int64(s, 1);
  u.CreatedAt = *db::ParseDbTime(text(2));
  u.CreatedById = text(3);
  u.UpdatedAt = *db::ParseDbTime(text(4));
  u.UpdatedById = text(5);
  if (sqlite3_column_type(s, 6) != SQLITE_NULL) u.Iid = text(6);
  u.Name = text(7);
  u.Email = text(8);
  if (sqlite3_column_type(s, 9) != SQLITE_NULL) u.Password = text(9);
  u.IsActive = sqlite3_column_int64(s, 10) != 0;
  if (sqlite3_column_type(s, 11) != SQLITE_NULL) u.LastLoginDate = db::ParseDbTime(text(11));
  u.Role = text(12);
}

// Runs the layer's own SQL text, prepared once outside the loop, so the gap to BM_PointRead_Db is
// not due to a different query.
void BM_PointRead_RawSQLite(benchmark::State& state) {
  auto& f = fixture();
  sqlite3_stmt* s = nullptr;
  std::string sql = db::User::Table().In(db::SqliteDialect()).GetSQL;
  sqlite3_prepare_v3(f.raw, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    const std::string& id = f.ids[i++ % f.ids.size()];
    sqlite3_bind_text(s, 1, id.data(), id.size(), SQLITE_STATIC);
    db::User u;
    if (sqlite3_step(s) == SQLITE_ROW) readUser(s, u);
    // Without the reset the next bind would be refused, and the statement would keep its read
    // snapshot open.
    sqlite3_reset(s);
    benchmark::DoNotOptimize(u);
  }
  sqlite3_finalize(s);
}

void BM_PointRead_Db(benchmark::State& state) {
  auto& f = fixture();
  auto h = f.ours->Root();
  size_t i = 0;
  for (auto _ : state) {
    db::User u = db::Get<db::User>(h, f.ids[i++ % f.ids.size()]);
    benchmark::DoNotOptimize(u);
  }
}

// The same with the statement log written out (to /dev/null) instead of dropped.
void BM_PointRead_DbLogWritten(benchmark::State& state) {
  auto& f = fixture();
  db::DbOptions o;
  o.StatementLog = [&f](std::string_view e) {
    std::fwrite(e.data(), 1, e.size(), f.devNull);
    // Flushing per entry makes each one cost a write of its own instead of gathering in the stdio
    // buffer.
    std::fflush(f.devNull);
  };
  auto logged = db::Database::Open(f.ours->Config(), o);
  auto h = logged->Root();
  size_t i = 0;
  for (auto _ : state) {
    db::User u = db::Get<db::User>(h, f.ids[i++ % f.ids.size()]);
    benchmark::DoNotOptimize(u);
  }
}

// The library may call a benchmark several times, with `n` starting at 0 again; the random part
// keeps emails such as new0-1a2b3c4d@x apart between those calls.
db::User newUser(int64_t n) {
  db::User u;
  u.Name = "New " + std::to_string(n);
  u.Email = "new" + std::to_string(n) + "-" + core::HexEncode(core::RandomBytes(4)) + "@x";
  u.Role = "viewer";
  return u;
}

void BM_InsertTx_RawSQLite(benchmark::State& state) {
  auto& f = fixture();
  sqlite3_stmt *ins = nullptr, *begin = nullptr, *commit = nullptr;
  sqlite3_prepare_v3(f.raw, db::User::Table().In(db::SqliteDialect()).InsertSQL.c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                     &ins, nullptr);
  sqlite3_prepare_v3(f.raw, "BEGIN IMMEDIATE", -1, SQLITE_PREPARE_PERSISTENT, &begin, nullptr);
  sqlite3_prepare_v3(f.raw, "COMMIT", -1, SQLITE_PREPARE_PERSISTENT, &commit, nullptr);
  int64_t n = 0;
  for (auto _ : state) {
    db::User u = newUser(n++);
    // The same values the layer writes: a fresh id, version 1 and the stamps.
    std::string id = db::Eid();
    std::string now = db::FormatDbTime(db::Now());
    sqlite3_step(begin);
    sqlite3_reset(begin);
    // Parameters count from 1 while readUser's columns count from 0, so parameter 7 is column 6
    // (Iid). The new id is also bound as 4 and 6, making the user its own creator and updater.
    sqlite3_bind_text(ins, 1, id.data(), id.size(), SQLITE_STATIC);
    sqlite3_bind_int64(ins, 2, 1);
    sqlite3_bind_text(ins, 3, now.data(), now.size(), SQLITE_STATIC);
    sqlite3_bind_text(ins, 4, id.data(), id.size(), SQLITE_STATIC);
    sqlite3_bind_text(ins, 5, now.data(), now.size(), SQLITE_STATIC);
    sqlite3_bind_text(ins, 6, id.data(), id.size(), SQLITE_STATIC);
    sqlite3_bind_null(ins, 7);
    sqlite3_bind_text(ins, 8, u.Name.data(), u.Name.size(), SQLITE_STATIC);
    sqlite3_bind_text(ins, 9, u.Email.data(), u.Email.size(), SQLITE_STATIC);
    sqlite3_bind_null(ins, 10);
    sqlite3_bind_int64(ins, 11, 1);
    sqlite3_bind_null(ins, 12);
    sqlite3_bind_text(ins, 13, u.Role.data(), u.Role.size(), SQLITE_STATIC);
    // SkipWithError does not leave the loop body, so the reset and COMMIT below still run and the
    // transaction is closed.
    if (sqlite3_step(ins) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(f.raw));
    sqlite3_reset(ins);
    sqlite3_step(commit);
    sqlite3_reset(commit);
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(begin);
  sqlite3_finalize(commit);
}

void BM_InsertTx_Db(benchmark::State& state) {
  auto& f = fixture();
  int64_t n = 0;
  for (auto _ : state) {
    db::User u = newUser(n++);
    db::Transaction tx(*f.ours);
    db::Insert(tx.DB(), u);
    tx.Commit();
  }
}

// Online backup of the database named by TESSARINE_BENCH_LIVE_DB (bench/backup.sh makes a
// ~100 MB one); skipped when unset.
void BM_Backup(benchmark::State& state) {
  const char* live = std::getenv("TESSARINE_BENCH_LIVE_DB");
  if (live == nullptr) {
    state.SkipWithError("TESSARINE_BENCH_LIVE_DB is not set");
    return;
  }
  auto dest = std::filesystem::path(live).parent_path() / "bench-copy.db";
  double bytes = static_cast<double>(std::filesystem::file_size(live));
  for (auto _ : state) {
    // Removing the previous copy is kept out of the measured time; on the first round there may be
    // none, which remove accepts.
    state.PauseTiming();
    std::filesystem::remove(dest);
    state.ResumeTiming();
    db::Backup(live, dest);
  }
  std::filesystem::remove(dest);
  // kIsRate divides the total by the elapsed time: a 100 MB file copied 5 times in 2 s gives 500 /
  // 2 = 250 MB/s, with 1 MB as 1e6 bytes.
  state.counters["MB/s"] =
      benchmark::Counter(bytes / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PointRead_RawSQLite);
BENCHMARK(BM_PointRead_Db);
BENCHMARK(BM_PointRead_DbLogWritten);
BENCHMARK(BM_InsertTx_RawSQLite);
BENCHMARK(BM_InsertTx_Db);
// Wall-clock time is used because a backup also waits on the disk, which CPU time would not show.
// The count of 5 is fixed, so --benchmark_min_time does not change it.
BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
