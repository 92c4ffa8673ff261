// A workbook's event stream on one instance: presence both ways, the lock taken, released
// and forced, saves and restores, access removed, reconnects, and the per-session limit.
// Case groups: LiveTest.* (two or three signed-in people on one service), LiveLimitTest.*
// (a lowered per-session limit).
#include <gtest/gtest.h>

#include "service/live_stream.hpp"
#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"
#include "support/wait.hpp"

namespace tessarine::testing {
namespace {

using namespace std::chrono_literals;

TESSARINE_SUITE_ON_BOTH_ENGINES(LiveTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(LiveLimitTest);

const std::string kWb = "/view/api/workbook";
// Changes reach the streams of the instance that made them at once; this deadline only
// bounds a failing test.
// Only a failure waits this long: each wait ends as soon as its event is in, and a busy
// machine may take seconds to deliver one.
constexpr auto kSoon = 30s;

uint16_t portOf(TestService& svc) {
  std::string base = svc.Base();
  return static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

class LiveTest : public ::testing::Test {
 protected:
  explicit LiveTest(TestServiceOptions o = {}) : ws_(std::move(o)) {}
  void SetUp() override {
    owner_ = ws_.NewUser("olga", "editor");
    viewer_ = ws_.NewUser("vic", "viewer");
    auto made = Data(owner_.Post(kWb + "/create", {{"name", "W"}, {"description", "D"}}));
    wb_ = made["id"];
    Data(owner_.Post(kWb + "/update",
                     {{"id", wb_}, {"acl", {{{"user", viewer_.id()}, {"role", "viewer"}}}}}));
  }
  std::unique_ptr<LiveStream> open(Actor& a, const std::string& query = "",
                                   const std::string& extra = "") {
    return std::make_unique<LiveStream>(portOf(ws_.svc()), *a.client,
                                        kWb + "/" + wb_ + "/events" + query, extra);
  }
  static auto presenceIs(std::vector<std::string> want) {
    return [want](const StreamEvent& e) { return e.event == "presence" && People(e) == want; };
  }

  Workspace ws_;
  Actor owner_, viewer_;
  std::string wb_;
};

TEST_F(LiveTest, OpensWithRetryTheLockAndWhoIsHereAndSeesOthersComeAndGo) {
  auto designer = open(owner_, "?mode=editing");
  ASSERT_EQ(designer->Status(), 200) << designer->Head();
  EXPECT_NE(designer->Head().find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_EQ(designer->Head().find("Content-Length"), std::string::npos);
  StreamEvent lock;
  ASSERT_TRUE(
      designer->WaitEvent([](const StreamEvent& e) { return e.event == "lock"; }, kSoon, &lock));
  // The retry line is written as the stream opens, from the connection's own thread, and the
  // first events from the feed's: which of them comes first is not fixed.
  EXPECT_TRUE(designer->WaitBody("retry: ", kSoon)) << designer->Raw();
  EXPECT_FALSE(lock.id.empty());
  EXPECT_TRUE(lock.data["holder"].is_null()) << lock.data;
  EXPECT_TRUE(designer->WaitEvent(presenceIs({"olga:editing"}), kSoon));

  // The viewer arrives: both see both, the caller counted once per person however many
  // tabs they have open.
  auto viewer = open(viewer_, "?mode=editing");  // may not edit: counted as viewing
  auto secondTab = open(viewer_);
  EXPECT_TRUE(viewer->WaitEvent(presenceIs({"olga:editing", "vic:viewing"}), kSoon));
  EXPECT_TRUE(designer->WaitEvent(presenceIs({"olga:editing", "vic:viewing"}), kSoon));

  viewer->Close();
  secondTab->Close();
  EXPECT_TRUE(designer->WaitEvent(presenceIs({"olga:editing"}), kSoon));
}

TEST_F(LiveTest, LockTakenReleasedAndForcedReachEveryStreamWithWhoDidIt) {
  Actor admin = ws_.NewUser("ada", "editor");
  Data(owner_.Post(kWb + "/update",
                   {{"id", wb_}, {"acl", {{{"user", admin.id()}, {"role", "admin"}}}}}));
  auto viewer = open(viewer_);
  auto holder = open(owner_, "?mode=editing");
  ASSERT_EQ(viewer->Status(), 200);
  // Both have joined the workbook's feed (see above) before the lock changes.
  ASSERT_TRUE(viewer->WaitEvent([](const StreamEvent& e) { return e.event == "presence"; }, kSoon));
  ASSERT_TRUE(holder->WaitEvent([](const StreamEvent& e) { return e.event == "presence"; }, kSoon));

  Data(owner_.Get(kWb + "/" + wb_ + "/lock"));
  StreamEvent taken;
  ASSERT_TRUE(viewer->WaitEvent(
      [](const StreamEvent& e) { return e.event == "lock" && e.data["change"] == "taken"; }, kSoon,
      &taken));
  EXPECT_EQ(taken.data["holder"]["id"], owner_.id());
  EXPECT_EQ(taken.data["holder"]["name"], "olga");
  EXPECT_TRUE(taken.data["holder"]["since"].is_string());

  Data(admin.Post(kWb + "/" + wb_ + "/force-unlock", JsonValue::object()));
  StreamEvent forced;
  ASSERT_TRUE(holder->WaitEvent(
      [](const StreamEvent& e) { return e.event == "lock" && e.data["change"] == "forced"; }, kSoon,
      &forced));
  EXPECT_TRUE(forced.data["holder"].is_null());
  EXPECT_EQ(forced.data["by"]["name"], "ada");
  EXPECT_EQ(forced.data["previous"], owner_.id());

  Data(owner_.Get(kWb + "/" + wb_ + "/lock"));
  Data(owner_.Post(kWb + "/" + wb_ + "/unlock", JsonValue::object()));
  EXPECT_TRUE(viewer->WaitEvent(
      [](const StreamEvent& e) { return e.event == "lock" && e.data["change"] == "released"; },
      kSoon));
}

TEST_F(LiveTest, SavesAndRestoresAreToldWithVersionAndAuthor) {
  auto viewer = open(viewer_);
  ASSERT_EQ(viewer->Status(), 200);
  // The stream hears of changes once it has joined the workbook's feed, which its first
  // presence shows; the reply's head goes out a moment before that.
  ASSERT_TRUE(viewer->WaitEvent([](const StreamEvent& e) { return e.event == "presence"; }, kSoon));
  Data(owner_.Post(kWb + "/" + wb_ + "/content", {{"content", {{"v", 1}}}}));
  StreamEvent saved;
  ASSERT_TRUE(
      viewer->WaitEvent([](const StreamEvent& e) { return e.event == "saved"; }, kSoon, &saved));
  EXPECT_EQ(saved.data["contentVersion"], 2);
  EXPECT_EQ(saved.data["by"]["name"], "olga");
  EXPECT_EQ(saved.data["change"], "saved");
  EXPECT_TRUE(saved.data["at"].is_string());

  Data(owner_.Post(kWb + "/" + wb_ + "/history/1/restore", JsonValue::object()));
  EXPECT_TRUE(viewer->WaitEvent(
      [](const StreamEvent& e) {
        return e.event == "saved" && e.data["change"] == "restored" &&
               e.data["contentVersion"] == 3;
      },
      kSoon));
}

TEST_F(LiveTest, AReconnectWithTheLastIdGetsTheSavesItMissed) {
  std::string lastId;
  {
    auto viewer = open(viewer_);
    StreamEvent lock;
    ASSERT_TRUE(
        viewer->WaitEvent([](const StreamEvent& e) { return e.event == "lock"; }, kSoon, &lock));
    lastId = lock.id;
  }
  Data(owner_.Post(kWb + "/" + wb_ + "/content", {{"content", {{"v", 1}}}}));
  auto back = open(viewer_, "", "Last-Event-ID: " + lastId + "\r\n");
  EXPECT_TRUE(back->WaitEvent(
      [](const StreamEvent& e) { return e.event == "saved" && e.data["contentVersion"] == 2; },
      kSoon));
  // Without the id nothing is replayed.
  auto fresh = open(viewer_);
  ASSERT_TRUE(fresh->WaitEvent([](const StreamEvent& e) { return e.event == "presence"; }, kSoon));
  for (const auto& e : fresh->Events()) EXPECT_NE(e.event, "saved");
}

TEST_F(LiveTest, AccessRemovedIsToldAndEndsTheStream) {
  auto viewer = open(viewer_);
  ASSERT_TRUE(viewer->WaitEvent([](const StreamEvent& e) { return e.event == "presence"; }, kSoon));
  auto acl = Data(owner_.Get(kWb + "/" + wb_ + "/acl/list"));
  std::string grant;
  for (const auto& a : acl) {
    if (a.value("user", "") == viewer_.id()) grant = a["id"];
  }
  ASSERT_FALSE(grant.empty());
  Data(owner_.Post(kWb + "/update",
                   {{"id", wb_}, {"acl", {{{"id", grant}, {"sys_action", "delete"}}}}}));
  StreamEvent access;
  ASSERT_TRUE(
      viewer->WaitEvent([](const StreamEvent& e) { return e.event == "access"; }, kSoon, &access));
  EXPECT_TRUE(access.data["role"].is_null());
  EXPECT_TRUE(viewer->WaitClosed(kSoon));
  // And it cannot be opened again.
  auto again = open(viewer_);
  EXPECT_EQ(again->Status(), 400);
  EXPECT_NE(again->Body().find("workbook_not_viewer"), std::string::npos) << again->Body();
}

TEST_F(LiveTest, ADeletedWorkbookEndsItsStreams) {
  auto viewer = open(viewer_);
  auto designer = open(owner_, "?mode=editing");
  ASSERT_TRUE(viewer->WaitEvent([](const StreamEvent& e) { return e.event == "presence"; }, kSoon));
  ASSERT_TRUE(
      designer->WaitEvent([](const StreamEvent& e) { return e.event == "presence"; }, kSoon));
  ASSERT_EQ(owner_.Delete(kWb + "/" + wb_).status, 200);
  for (auto* s : {viewer.get(), designer.get()}) {
    EXPECT_TRUE(s->WaitEvent(
        [](const StreamEvent& e) { return e.event == "access" && e.data["role"].is_null(); },
        kSoon))
        << s->Body();
    EXPECT_TRUE(s->WaitClosed(kSoon));
  }
}

TEST_F(LiveTest, LoggingOutEndsTheSessionsStreams) {
  auto viewer = open(viewer_);
  ASSERT_TRUE(viewer->WaitEvent([](const StreamEvent& e) { return e.event == "presence"; }, kSoon));
  ASSERT_EQ(viewer_.client->RequestWithCSRF("POST", "/view/api/logout").status, 200);
  EXPECT_TRUE(viewer->WaitEvent(
      [](const StreamEvent& e) { return e.event == "access" && e.data["role"].is_null(); }, kSoon))
      << viewer->Body();
  EXPECT_TRUE(viewer->WaitClosed(kSoon));
}

TEST_F(LiveTest, ADeactivatedAccountsStreamsEnd) {
  Actor root = ws_.NewUser("root", "admin");
  auto viewer = open(viewer_);
  ASSERT_TRUE(viewer->WaitEvent([](const StreamEvent& e) { return e.event == "presence"; }, kSoon));
  int64_t version = std::stoll(ws_.Text("SELECT version FROM `user` WHERE id = ?", {viewer_.id()}));
  Data(root.Post("/view/api/user/update",
                 {{"id", viewer_.id()}, {"version", version}, {"isActive", false}}));
  EXPECT_TRUE(viewer->WaitEvent(
      [](const StreamEvent& e) { return e.event == "access" && e.data["role"].is_null(); }, kSoon))
      << viewer->Body();
  EXPECT_TRUE(viewer->WaitClosed(kSoon));
}

TEST_F(LiveTest, RefusesStrangersAndThoseWithoutAccess) {
  Actor other = ws_.NewUser("otto", "editor");
  auto denied = open(other);
  EXPECT_EQ(denied->Status(), 400);
  EXPECT_NE(denied->Body().find("workbook_not_viewer"), std::string::npos);
  HttpClient nobody = ws_.svc().Client();
  LiveStream anonymous(portOf(ws_.svc()), nobody, kWb + "/" + wb_ + "/events");
  EXPECT_EQ(anonymous.Status(), 401);
}

class LiveLimitTest : public LiveTest {
 protected:
  LiveLimitTest()
      : LiveTest(TestServiceOptions{.env = {{"TESSARINE_MAX_STREAMS_PER_SESSION", "3"}}}) {}
};

TEST_F(LiveLimitTest, ASessionHoldsAtMostItsStreamsAndGetsOneBackWhenOneCloses) {
  std::vector<std::unique_ptr<LiveStream>> open3;
  for (int i = 0; i < 3; ++i) {
    open3.push_back(open(viewer_));
    ASSERT_EQ(open3.back()->Status(), 200);
  }
  auto fourth = open(viewer_);
  EXPECT_EQ(fourth->Status(), 429);
  EXPECT_NE(fourth->Body().find("too_many_streams"), std::string::npos) << fourth->Body();
  // Another session of another person is not counted with it.
  auto owners = open(owner_);
  EXPECT_EQ(owners->Status(), 200);

  open3.back()->Close();
  int status = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        auto next = open(viewer_);
        status = next->Status();
        return status == 200;
      },
      5s, 50ms))
      << status;
}

}  // namespace
}  // namespace tessarine::testing
