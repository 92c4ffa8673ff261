// Streamed replies over raw sockets: the head without a length, writes from any thread in
// order, the end told once whichever side ends it (the writer, the client, a shutdown, a
// client that stops reading), and no thread held by an open stream.
#include "http/stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server.hpp"
#include "support/raw_conn.hpp"
#include "support/wait.hpp"

namespace tessarine::http {
namespace {

using namespace std::chrono_literals;
using testing::RawConn;
using testing::WaitFor;

// Every stream the server opened, with how often each was told it ended.
class Streams {
 public:
  class Source : public StreamSource {
   public:
    void Opened(std::shared_ptr<StreamWriter> w) override {
      std::lock_guard lock(mutex);
      writer = std::move(w);
    }
    void Ended() override { ended.fetch_add(1); }
    std::shared_ptr<StreamWriter> Writer() {
      std::lock_guard lock(mutex);
      return writer;
    }
    std::mutex mutex;
    std::shared_ptr<StreamWriter> writer;  // guarded by mutex
    std::atomic<int> ended{0};
  };

  std::shared_ptr<Source> Make() {
    auto s = std::make_shared<Source>();
    std::lock_guard lock(mutex_);
    all_.push_back(s);
    return s;
  }
  // The `i`th stream once opened (its head sent), or nullptr after 5 s.
  std::shared_ptr<Source> Opened(size_t i) {
    std::shared_ptr<Source> out;
    WaitFor(
        [&] {
          std::lock_guard lock(mutex_);
          if (all_.size() > i && all_[i]->Writer()) out = all_[i];
          return out != nullptr;
        },
        5s);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Source>> all_;
};

struct Running {
  Streams streams;
  Server server;
  explicit Running(ServerOptions o)
      : server(std::move(o), [this](Request& req, Response& res) {
          if (req.path != "/events") {
            res.body = "plain";
            return;
          }
          res.headers.Set("Content-Type", "text/event-stream");
          res.body = "ignored";
          res.stream = streams.Make();
        }) {
    EXPECT_EQ(server.Listen(), "");
    server.Start();
  }
  ~Running() { server.Shutdown(std::chrono::steady_clock::now() + 2s); }
};

ServerOptions local() {
  ServerOptions o;
  o.host = "127.0.0.1";
  o.port = "0";
  o.ioThreads = 1;
  o.workerThreads = 2;
  return o;
}

constexpr std::string_view kOpen = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";

int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(StreamTest, HeadHasNoLengthAndWritesFromAnyThreadArriveInOrderThenCloseEndsIt) {
  Running r(local());
  RawConn c(r.server.Port());
  ASSERT_TRUE(c.send(kOpen));
  auto s = r.streams.Opened(0);
  ASSERT_TRUE(s);
  std::string head = c.reply(/*headOnly=*/true);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(head.find("Content-Length"), std::string::npos);

  std::thread other([&] {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(s->Writer()->Send(std::to_string(i) + "\n"));
  });
  other.join();
  s->Writer()->Close();
  std::string want;
  for (int i = 0; i < 100; ++i) want += std::to_string(i) + "\n";
  std::string got;
  WaitFor(
      [&] {
        got += c.readSome(65536);
        return got.size() >= want.size();
      },
      5s, 1ms);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(c.closedByPeer());
  EXPECT_TRUE(WaitFor([&] { return s->ended.load() == 1; }, 5s));
  EXPECT_TRUE(s->Writer()->Ended());
  EXPECT_FALSE(s->Writer()->Send("late"));
}

TEST(StreamTest, AClientThatGoesAwayEndsItsStreamOnce) {
  Running r(local());
  {
    RawConn c(r.server.Port());
    ASSERT_TRUE(c.send(kOpen));
    ASSERT_TRUE(r.streams.Opened(0));
  }
  RawConn reset(r.server.Port());
  ASSERT_TRUE(reset.send(kOpen));
  ASSERT_TRUE(r.streams.Opened(1));
  reset.reset();
  for (size_t i : {0u, 1u}) {
    auto s = r.streams.Opened(i);
    EXPECT_TRUE(WaitFor([&] { return s->Writer()->Ended(); }, 5s)) << i;
    EXPECT_EQ(s->ended.load(), 1) << i;
  }
}

TEST(StreamTest, AClientThatStopsReadingIsDisconnectedOnceItsBacklogIsFull) {
  Running r(local());
  RawConn c(r.server.Port(), /*receiveBuffer=*/4096);
  ASSERT_TRUE(c.send(kOpen));
  auto s = r.streams.Opened(0);
  ASSERT_TRUE(s);
  std::string chunk(16384, 'x');
  // The socket buffers take some; the rest waits in the backlog until it overflows.
  EXPECT_TRUE(WaitFor(
      [&] {
        s->Writer()->Send(chunk);
        return s->Writer()->Ended();
      },
      10s, 1ms));
  EXPECT_TRUE(WaitFor([&] { return s->ended.load() == 1; }, 5s));
}

TEST(StreamTest, ShutdownEndsOpenStreamsAndDrains) {
  auto r = std::make_unique<Running>(local());
  RawConn c(r->server.Port());
  ASSERT_TRUE(c.send(kOpen));
  auto s = r->streams.Opened(0);
  ASSERT_TRUE(s);
  EXPECT_EQ(r->server.Shutdown(std::chrono::steady_clock::now() + 5s), "");
  EXPECT_TRUE(WaitFor([&] { return s->ended.load() == 1; }, 5s));
  EXPECT_TRUE(c.closedByPeer());
}

TEST(StreamTest, OpenStreamsHoldNoThread) {
  Running r(local());
  // The server's threads are all started by the first request.
  RawConn first(r.server.Port());
  ASSERT_TRUE(first.send(kOpen));
  ASSERT_TRUE(r.streams.Opened(0));
  int before = threadCount();
  std::vector<std::unique_ptr<RawConn>> held;
  for (size_t i = 1; i <= 50; ++i) {
    held.push_back(std::make_unique<RawConn>(r.server.Port()));
    ASSERT_TRUE(held.back()->send(kOpen));
    ASSERT_TRUE(r.streams.Opened(i)) << i;
  }
  // Two workers at most ran the handlers; no stream keeps one.
  EXPECT_LE(threadCount(), before + 2);
  // And a plain request is still answered at once.
  RawConn plain(r.server.Port());
  ASSERT_TRUE(plain.send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(plain.reply().find("plain"), std::string::npos);
}

}  // namespace
}  // namespace tessarine::http
