/*
 * Checks how the database layer reacts to failures, mostly without a real database. A scripted
 * engine hands out connections whose commits fail in a set order, and the tests compare how often
 * a transaction's body ran, what was committed, and the retries counted and logged. Engine and
 * connections share one script by reference, so it has to outlive the database built on it.
 * Further tests pin down which error kinds count as transient or unavailable, and open a real
 * SQLite path that cannot exist.
 */
#include <gtest/gtest.h>

#include <deque>

#include "core/log.hpp"
#include "db/db.hpp"
#include "db/test_support.hpp"

namespace tessarine::db {
namespace {

using Kind = DbError::Kind;

// What the fake connections do: each commit takes the next failure from `commitFailures`
// (none left: it succeeds); every transaction begun and committed is counted.
struct Script {
  std::deque<Kind> commitFailures;
  int begun = 0;
  int committed = 0;
  int connects = 0;
};

class FakeConn final : public detail::Conn {
 public:
  explicit FakeConn(Script& s) : s_(s) {}
  // Statements do nothing and yield no rows, so a scripted failure can come only from a commit.
  int64_t Run(std::string_view, const Params&, const std::function<void(const Row&)>*) override {
    return 0;
  }
  int64_t RunScript(std::string_view) override { return 0; }
  void Begin(TxMode) override {
    inTx_ = true;
    ++s_.begun;
  }
  void Commit() override {
    // Cleared before the scripted throw, so a failed commit leaves no transaction open on this
    // connection.
    inTx_ = false;
    if (!s_.commitFailures.empty()) {
      Kind k = s_.commitFailures.front();
      s_.commitFailures.pop_front();
      // The code is the same for every kind, so differing outcomes between cases come from the
      // kind alone.
      throw DbError(k, 1213, "scripted failure");
    }
    ++s_.committed;
  }
  void Rollback() override { inTx_ = false; }
  bool InTransaction() const override { return inTx_; }

 private:
  Script& s_;
  bool inTx_ = false;
};

class FakeEngine final : public detail::Engine {
 public:
  explicit FakeEngine(Script& s) : s_(s) {}
  std::unique_ptr<detail::Conn> Connect() override {
    ++s_.connects;
    return std::make_unique<FakeConn>(s_);
  }

 private:
  Script& s_;
};

std::unique_ptr<Database> fakeDb(Script& s, int maxTries = 4) {
  DbOptions o;
  o.MaxTries = maxTries;
  // Delays of a millisecond or two keep the cases that retry quick.
  o.RetryDelay = std::chrono::milliseconds(1);
  o.MaxRetryDelay = std::chrono::milliseconds(2);
  o.StatementLog = [](std::string_view) {};
  auto engine = std::make_unique<FakeEngine>(s);
  // The first connection has to be made before the engine is moved into the database.
  auto first = engine->Connect();
  return Database::WithEngine(DbConfig{.Type = "mysql"}, std::move(o), std::move(engine),
                              std::move(first));
}

TEST(RetryTest, TransientFailuresRunTheWholeTransactionAgainWithinTheBound) {
  struct Case {
    std::deque<Kind> failures;
    bool succeeds;
    int runs;     // how often the transaction's body ran
    int retries;  // retries counted and logged
  };
  // A retry is a run after the first: a lost connection and then a conflict use up two commits,
  // and the third succeeds, giving 3 runs and 2 retries. With four conflicts the fourth try is the
  // last, so only 3 retries are counted.
  const Case cases[] = {
      {{}, true, 1, 0},
      {{Kind::kConflict}, true, 2, 1},
      {{Kind::kConnectionLost, Kind::kConflict}, true, 3, 2},
      // The bound: four tries in all.
      {{Kind::kConflict, Kind::kConflict, Kind::kConflict, Kind::kConflict}, false, 4, 3},
      // Not run again: a commit whose outcome is unknown, and every other failure.
      {{Kind::kCommitUnknown}, false, 1, 0},
      {{Kind::kUnavailable}, false, 1, 0},
      {{Kind::kDuplicateKey}, false, 1, 0},
      {{Kind::kOther}, false, 1, 0},
  };
  for (const auto& c : cases) {
    Script s;
    s.commitFailures = c.failures;
    auto db = fakeDb(s);
    std::vector<std::string> lines;
    log::SetObserver([&](log::Stream, std::string_view l) {
      if (l.find("database retry") != std::string_view::npos) lines.emplace_back(l);
    });
    int runs = 0;
    bool ok = true;
    try {
      testing::InWriteTransaction(*db, [&](const core::Context&) { ++runs; });
    } catch (const DbError&) {
      ok = false;
    }
    // Removed before the assertions: the observer refers to the local lines, and a failing
    // ASSERT_EQ leaves the test at once.
    log::SetObserver({});
    EXPECT_EQ(ok, c.succeeds) << c.failures.size();
    EXPECT_EQ(runs, c.runs) << c.failures.size();
    EXPECT_EQ(s.committed, c.succeeds ? 1 : 0);
    EXPECT_EQ(db->RetryCount(), static_cast<uint64_t>(c.retries));
    ASSERT_EQ(lines.size(), static_cast<size_t>(c.retries));
    for (const auto& l : lines) {
      EXPECT_NE(l.find("\"cause\""), std::string::npos) << l;
      EXPECT_NE(l.find("scripted failure"), std::string::npos) << l;
    }
  }
}

TEST(RetryTest, KindsThatAreTheDatabasesDoing) {
  struct Case {
    Kind kind;
    bool transient, unavailable;
  };
  // The two answers differ for an unknown commit outcome: it is an outage, yet not transient,
  // because the work may already be stored and a second run could apply it twice.
  const Case cases[] = {
      {Kind::kOther, false, true},           {Kind::kDuplicateKey, false, false},
      {Kind::kNotFound, false, false},       {Kind::kInvalidValue, false, false},
      {Kind::kConflict, true, true},
      {Kind::kConnectionLost, true, true},   {Kind::kCommitUnknown, false, true},
      {Kind::kUnavailable, false, true},
  };
  for (const auto& c : cases) {
    DbError e(c.kind, 0, "x");
    EXPECT_EQ(e.IsTransient(), c.transient) << e.KindName();
    EXPECT_EQ(e.IsUnavailable(), c.unavailable) << e.KindName();
  }
}

// SQLite's answers for a file that cannot be used are outages, not refusals.
TEST(RetryTest, SqliteFileThatCannotBeOpenedIsUnavailable) {
  // SQLite creates a missing file but not its missing folders, so the open fails with
  // SQLITE_CANTOPEN, which errorOf turns into kUnavailable.
  DbConfig config{.Type = "sqlite", .DbName = "/nonexistent-folder/x/tessarine.db"};
  try {
    Database::Open(config);
    FAIL() << "opened";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.IsUnavailable()) << e.what() << " " << e.code();
  }
}

}  // namespace
}  // namespace tessarine::db
