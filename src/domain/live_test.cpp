// The live feed on an SQLite database, with short periods: what a stream is sent when it
// joins, keep-alives, visits recorded and removed, a change recorded without a feed, and an
// account's change checked again once kept answers could have lapsed.
#include "domain/live.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "db/test_support.hpp"
#include "support/wait.hpp"

namespace tessarine::domain::live {
namespace {

using namespace std::chrono_literals;
using tessarine::testing::WaitFor;

class Recorder : public Subscriber {
 public:
  void Send(int64_t id, std::string_view event, const std::string& data) override {
    std::lock_guard lock(mutex_);
    events_.push_back({id, std::string(event), data});
  }
  void KeepAlive() override { keepAlives.fetch_add(1); }
  std::string RoleNow() override {
    roleAsks.fetch_add(1);
    std::lock_guard lock(mutex_);
    return role_;
  }
  void End() override { ended.fetch_add(1); }

  void SetRole(std::string r) {
    std::lock_guard lock(mutex_);
    role_ = std::move(r);
  }
  // The names of the events so far, in order.
  std::vector<std::string> Names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.event);
    return out;
  }
  bool Has(std::string_view name) {
    auto n = Names();
    return std::find(n.begin(), n.end(), name) != n.end();
  }

  std::atomic<int> keepAlives{0}, roleAsks{0}, ended{0};

 private:
  struct Event {
    int64_t id;
    std::string event, data;
  };
  std::mutex mutex_;
  std::vector<Event> events_;    // guarded by mutex_
  std::string role_ = "viewer";  // guarded by mutex_
};

class FeedTest : public ::testing::Test {
 protected:
  FeedTest() : db_(db::testing::OpenTestDatabase(dir_.path())) {}
  int64_t count(const std::string& sql) {
    int64_t n = -1;
    db_->Root().Query(sql, {}, [&](const db::Row& r) { n = r.Int(0); });
    return n;
  }
  FeedOptions fast() {
    FeedOptions o;
    o.keepAlive = std::chrono::seconds(1);
    o.accountRecheck = 1s;
    return o;
  }

  db::testing::TempDir dir_;
  std::unique_ptr<db::Database> db_;
};

TEST_F(FeedTest, AJoinGetsTheLockThenWhoIsHereAndItsVisitIsRecordedUntilItLeaves) {
  Feed feed(*db_, fast());
  auto r = std::make_shared<Recorder>();
  uint64_t token = feed.Join(r, Visit{"wb1", "u1", "Una", "viewing", "viewer"}, std::nullopt);
  ASSERT_TRUE(WaitFor([&] { return r->Has("presence"); }, 5s));
  EXPECT_EQ(r->Names().front(), "lock");
  EXPECT_EQ(count("SELECT count(*) FROM workbook_presence WHERE workbook_id = 'wb1'"), 1);
  EXPECT_EQ(feed.Open(), 1u);
  feed.Leave(token);
  EXPECT_TRUE(WaitFor([&] { return feed.Open() == 0; }, 5s));
  EXPECT_TRUE(WaitFor(
      [&] {
        return count("SELECT count(*) FROM workbook_presence WHERE workbook_id = 'wb1'") == 0;
      },
      5s));
}

TEST_F(FeedTest, OpenStreamsGetAKeepAliveEachPeriod) {
  Feed feed(*db_, fast());
  auto r = std::make_shared<Recorder>();
  feed.Join(r, Visit{"wb1", "u1", "Una", "viewing", "viewer"}, std::nullopt);
  EXPECT_TRUE(WaitFor([&] { return r->keepAlives.load() >= 2; }, 10s));
}

TEST_F(FeedTest, AChangeWithoutAFeedIsStillRecordedForTheOthers) {
  Publish(Scope::For(*db_, nullptr), "wb1", kSaved, {{"contentVersion", 2}});
  EXPECT_EQ(count("SELECT count(*) FROM workbook_change WHERE workbook_id = 'wb1' AND kind = "
                  "'saved' AND origin = ''"),
            1);
}

TEST_F(FeedTest, AnAccountsChangeIsCheckedAgainAndARoleGoneEndsTheStream) {
  Feed feed(*db_, fast());
  auto r = std::make_shared<Recorder>();
  feed.Join(r, Visit{"wb1", "u1", "Una", "viewing", "viewer"}, std::nullopt);
  ASSERT_TRUE(WaitFor([&] { return r->Has("presence"); }, 5s));
  core::Context ctx = WithFeed(db::WithDatabase({}, *db_), feed);
  Publish(Scope::FromContext(ctx), "", kAccess);
  // Asked at once (still a viewer: nothing said), and again a little later, when the
  // account is seen gone.
  ASSERT_TRUE(WaitFor([&] { return r->roleAsks.load() >= 1; }, 5s));
  r->SetRole("");
  EXPECT_TRUE(WaitFor([&] { return r->ended.load() == 1; }, 5s));
  EXPECT_GE(r->roleAsks.load(), 2);
  EXPECT_TRUE(r->Has("access"));
}

}  // namespace
}  // namespace tessarine::domain::live
