// Helpers for the data store's tests: a temporary folder and a database opened in it with
// the embedded SQLite schema, and a capture of the statement log and the plain logger.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/embedded.hpp"
#include "core/log.hpp"
#include "core/util.hpp"
#include "db/db.hpp"

namespace tessarine::db::testing {

// The rows of `sql` on a raw connection, one "a|b|NULL" line each.
inline std::vector<std::string> RowsOf(sqlite3* db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_exec(
      db, sql.c_str(),
      [](void* p, int n, char** v, char**) {
        std::string line;
        for (int i = 0; i < n; ++i) line += (i ? "|" : "") + std::string(v[i] ? v[i] : "NULL");
        static_cast<std::vector<std::string>*>(p)->push_back(line);
        return 0;
      },
      &out, nullptr);
  return out;
}

// The stamps' clock (db::Now) for one test: the system's time plus an offset the test moves
// forward, so that a later stamp needs no sleep. Installed while it lives (one at a time);
// the service under test reads it too when it runs in the test's process: declare the clock
// before the service, so that it outlives the service's threads.
class TestClock : public Clock {
 public:
  TestClock() { SetClockForTesting(this); }
  ~TestClock() override { SetClockForTesting(nullptr); }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  Time Now() const override {
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) +
           std::chrono::milliseconds(offset_.load());
  }
  // Every stamp from here on is at least `by` later than every stamp before.
  void Advance(std::chrono::milliseconds by) { offset_ += by.count(); }

 private:
  std::atomic<int64_t> offset_{0};
};

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("tessarine-test-" + core::HexEncode(core::RandomBytes(6)));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Collects statement log entries and plain logger lines.
class LogCapture {
 public:
  LogCapture() {
    log::SetObserver([this](log::Stream s, std::string_view line) {
      if (s != log::Stream::kPlain) return;
      std::lock_guard lock(mutex_);
      plain_.emplace_back(line);
    });
  }
  ~LogCapture() { log::SetObserver({}); }
  StatementSink sink() {
    return [this](std::string_view entry) {
      std::lock_guard lock(mutex_);
      statements_.emplace_back(entry);
    };
  }
  std::vector<std::string> plain() {
    std::lock_guard lock(mutex_);
    return plain_;
  }
  std::vector<std::string> statements() {
    std::lock_guard lock(mutex_);
    return statements_;
  }
  bool HasPlain(std::string_view line) {
    for (const auto& l : plain()) {
      if (l == line) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> plain_;       // guarded by mutex_
  std::vector<std::string> statements_;  // guarded by mutex_
};

// The embedded SQLite DDL of every table, concatenated.
inline std::string SqliteSchemaText() {
  std::string text;
  for (const auto& f : embedded::Schema()) {
    if (f.path.starts_with("sqlite/")) {
      text += f.data;
      text += "\n";
    }
  }
  return text;
}

// A database file in `dir` holding the embedded schema. Statements go to `sink` (or are
// dropped when it is empty).
inline std::unique_ptr<Database> OpenTestDatabase(const std::filesystem::path& dir,
                                                  StatementSink sink = {},
                                                  bool productionMode = false) {
  DbConfig config;
  config.Type = "sqlite";
  config.DbName = (dir / "test.db").string();
  DbOptions options;
  options.ProductionMode = productionMode;
  options.StatementLog = sink ? std::move(sink) : [](std::string_view) {};
  auto db = Database::Open(config, options);
  db->Root().ExecScript(SqliteSchemaText());
  return db;
}

// Runs `fn(context)` in one write transaction of `db` and commits, the whole of it again on a
// transient failure (Database::Retrying): the shape of every domain operation's transaction.
template <class F>
void InWriteTransaction(Database& db, F&& fn) {
  db.Retrying([&] {
    Transaction tx(db, TxMode::kWrite, WithDatabase({}, db));
    fn(tx.Context());
    tx.Commit();
  });
}

}  // namespace tessarine::db::testing
