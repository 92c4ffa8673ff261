// The server's framing and connection handling, over raw sockets: the header block it writes
// (length, connection, bodiless statuses, HEAD, line breaks in handler headers), keep-alive
// for HTTP/1.0 and 1.1, and closing of idle keep-alive connections.
#include "http/server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_conn.hpp"
#include "support/wait.hpp"

namespace tessarine::http {
namespace {

using namespace std::chrono_literals;

using Conn = testing::RawConn;
using testing::WaitFor;

// The server's side of every accepted connection, in the order accepted: its descriptor and
// its socket's inode, so that a descriptor closed and given out again is told apart. The
// tests wait on what the kernel says of these sockets instead of sleeping.
class Accepted {
 public:
  // An accept observer that records each socket, after calling `also` with it.
  std::function<void(int)> Observer(std::function<void(int)> also = {}) {
    return [this, also](int fd) {
      if (also) also(fd);
      struct stat st{};
      ::fstat(fd, &st);
      std::lock_guard lock(mutex_);
      sockets_.emplace_back(fd, st.st_ino);
    };
  }
  // The `i`th accepted socket (0-based), once accepted; -1 when it is not within 5 s.
  int Fd(size_t i) {
    int fd = -1;
    WaitFor(
        [&] {
          std::lock_guard lock(mutex_);
          if (sockets_.size() > i) fd = sockets_[i].first;
          return fd >= 0;
        },
        5s);
    return fd;
  }
  // True once the server has closed the `i`th accepted socket.
  bool Closed(size_t i) {
    std::pair<int, ino_t> s;
    {
      std::lock_guard lock(mutex_);
      if (sockets_.size() <= i) return false;
      s = sockets_[i];
    }
    struct stat st{};
    return ::fstat(s.first, &st) != 0 || st.st_ino != s.second;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int, ino_t>> sockets_;
};

// Bytes the kernel holds for socket `fd`: SIOCINQ (received, not yet read) or SIOCOUTQNSD
// (written, not yet sent: the peer's window is full).
int queued(int fd, unsigned long which) {
  int n = 0;
  return ::ioctl(fd, which, &n) == 0 ? n : -1;
}

// 200 kB of read-only data in the executable image, like the embedded client files.
constexpr std::array<char, 200000> makeBig() {
  std::array<char, 200000> a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return a;
}
constexpr std::array<char, 200000> kBig = makeBig();

struct Running {
  Server server;
  explicit Running(ServerOptions o)
      : server(std::move(o), [](Request& req, Response& res) {
          if (req.path == "/created") {
            res.status = 201;
            res.body = "made";
          } else if (req.path == "/crlf") {
            res.headers.Set("X-Note", "a\r\nInjected: yes");
            res.body = "x";
          } else if (req.path == "/length") {
            res.headers.Set("Content-Length", "999");
            res.headers.Set("Connection", "keep-alive");
            res.body = "abc";
          } else if (req.path == "/big") {
            res.staticBody = std::string_view(kBig.data(), kBig.size());
            res.hasStaticBody = true;
          } else if (req.path == "/heap") {
            // A "static" body outside the image (heap memory) is copied instead.
            static const std::string* heap = new std::string(100000, 'h');
            res.staticBody = *heap;
            res.hasStaticBody = true;
          } else if (req.path == "/digest") {
            // The body's size and FNV-1a digest: a body read in pieces arrives whole and in order.
            uint64_t h = 14695981039346656037ull;
            for (unsigned char c : req.body) h = (h ^ c) * 1099511628211ull;
            res.body = std::to_string(req.body.size()) + " " + std::to_string(h);
          } else if (req.path.starts_with("/echo")) {
            res.body = "body " + std::to_string(req.body.size());
          } else if (req.path == "/304") {
            res.status = 304;
            res.body = "ignored";
          } else {
            res.body = "abc";
          }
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

TEST(ServerFramingTest, HeaderBlockTable) {
  Running r(local());
  struct Case {
    const char* name;
    std::string request;
    bool headOnly;
    std::string want;  // the whole reply
  };
  std::vector<Case> cases = {
      {"status line reason", "GET /created HTTP/1.1\r\nHost: h\r\n\r\n", false,
       "HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\nmade"},
      {"line breaks in a header value", "GET /crlf HTTP/1.1\r\nHost: h\r\n\r\n", false,
       "HTTP/1.1 200 OK\r\nX-Note: a  Injected: yes\r\nContent-Length: 1\r\n\r\nx"},
      {"length and connection are the server's", "GET /length HTTP/1.1\r\nHost: h\r\n\r\n", false,
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"},
      {"304 has neither length nor body", "GET /304 HTTP/1.1\r\nHost: h\r\n\r\n", true,
       "HTTP/1.1 304 Not Modified\r\n\r\n"},
      {"HEAD gives the length without the body", "HEAD /x HTTP/1.1\r\nHost: h\r\n\r\n", true,
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n"},
  };
  // All on one keep-alive connection: each reply must end exactly where it says.
  Conn c(r.server.Port());
  ASSERT_TRUE(c.connected());
  for (const auto& k : cases) {
    c.send(k.request);
    EXPECT_EQ(c.reply(k.headOnly), k.want) << k.name;
    // Every reply is dated, in the one form HTTP allows (IMF-fixdate, GMT).
    EXPECT_TRUE(std::regex_match(c.lastDate, std::regex(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)")))
        << k.name << ": " << c.lastDate;
  }
}

// Bodies stored in the executable are sent straight from its file; a client that reads slowly
// makes the socket fill up, and the rest follows when it has room.
TEST(ServerFramingTest, BodiesFromTheImageAndFromMemoryToASlowReader) {
  ServerOptions o = local();
  // A small send buffer: the body cannot leave in one call.
  Accepted accepted;
  o.acceptObserver = accepted.Observer([](int fd) {
    int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  });
  Running r(o);
  Conn c(r.server.Port());
  ASSERT_TRUE(c.connected());
  const int serverSide = accepted.Fd(0);
  ASSERT_GE(serverSide, 0);
  for (int round = 0; round < 2; ++round) {
    c.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
    // The server meets a full socket: written bytes wait for the reader's window.
    ASSERT_TRUE(WaitFor([&] { return queued(serverSide, SIOCOUTQNSD) > 0; }, 5s)) << round;
    std::string reply = c.reply();
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n";
    ASSERT_EQ(reply.substr(0, head.size()), head) << round;
    EXPECT_TRUE(reply.substr(head.size()) == std::string_view(kBig.data(), kBig.size()))
        << "round " << round << ": body differs";
  }
  c.send("GET /heap HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(c.reply(),
            "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'h'));
  c.send("HEAD /big HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(c.reply(true), "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n");
}

TEST(ServerFramingTest, KeepAliveByProtocolVersion) {
  Running r(local());
  {
    // HTTP/1.0 asking for keep-alive is told so, and the connection serves a second request.
    Conn c(r.server.Port());
    c.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(c.reply(),
              "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\nabc");
    c.send("GET /a HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c.reply(), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
    EXPECT_TRUE(c.closedByPeer());
  }
  {
    Conn c(r.server.Port());
    c.send("GET /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(c.reply(), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
    EXPECT_TRUE(c.closedByPeer());
  }
}

TEST(ServerFramingTest, MalformedRequestGets400AndClose) {
  Running r(local());
  Conn c(r.server.Port());
  c.send("NOT A REQUEST\r\n\r\n");
  std::string reply = c.reply();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << reply;
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(c.closedByPeer());
}

TEST(ServerTimeoutTest, IdleKeepAliveConnectionIsClosed) {
  ServerOptions o = local();
  o.idleTimeout = 1s;
  Running r(o);
  Conn busy(r.server.Port());
  busy.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(busy.reply(), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  Conn silent(r.server.Port());
  auto start = std::chrono::steady_clock::now();
  // Both wait for a request now; the deadline passes after 1 s and the once-a-second sweep
  // closes them within the next.
  EXPECT_TRUE(silent.closedByPeer());
  EXPECT_TRUE(busy.closedByPeer());
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 4s);
}

// What a hostile or broken client sends is answered on its connection alone; each case is
// followed by a plain request on a new connection, which must still be served.
TEST(ServerHostileTest, HeadsThatAreRefused) {
  ServerOptions o = local();
  o.headerTimeout = 1s;
  Running r(o);
  std::string longValue(70000, 'v');
  struct Case {
    const char* name;
    std::string request;
    const char* status;  // start of the reply
  } cases[] = {
      {"field value over 64 KiB", "GET /a HTTP/1.1\r\nHost: h\r\nX-Long: " + longValue + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"field name over 64 KiB", "GET /a HTTP/1.1\r\nHost: h\r\n" + longValue + ": 1\r\n\r\n",
       "HTTP/1.1 431 "},
      {"no Host in HTTP/1.1", "GET /a HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"two Host fields", "GET /a HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 "},
      {"transfer coding gzip",
       "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nxxxx", "HTTP/1.1 400 "},
      {"transfer coding identity",
       "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity\r\n\r\n", "HTTP/1.1 400 "},
      {"chunked twice",
       "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 "},
      {"gzip then chunked",
       "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    Conn conn(r.server.Port());
    conn.send(c.request);
    std::string reply = conn.reply();
    EXPECT_TRUE(reply.starts_with(c.status)) << c.name << ": " << reply.substr(0, 60);
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << c.name;
    EXPECT_TRUE(conn.closedByPeer()) << c.name;
    Conn next(r.server.Port());
    next.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(next.reply(), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc") << c.name;
  }
  // A lone "chunked" is read.
  Conn chunked(r.server.Port());
  chunked.send(
      "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked \r\n\r\n"
      "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.reply(), "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nbody 5");
}

// A head that starts but does not finish is cut after the header time, though the idle time
// between requests is longer.
TEST(ServerHostileTest, SlowHeadIsCutAfterTheHeaderTime) {
  ServerOptions o = local();
  o.headerTimeout = 1s;
  o.idleTimeout = 30s;
  Running r(o);
  Conn slow(r.server.Port(), 0, 10s);
  Conn idle(r.server.Port(), 0, 3s);
  slow.send("GET /a HTTP/1.1\r\nHost: h\r\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(slow.closedByPeer());
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 4s);
  // The idle connection (no byte sent) is still open: its read times out.
  EXPECT_FALSE(idle.closedByPeer());
  idle.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(idle.reply(), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
}

// Bodies are taken by the rule of their route: a larger one is refused from its declared
// length before any of it is sent; a refused head gets its answer without the body; a
// client that asks is told to go on.
TEST(ServerHostileTest, BodiesByRouteRule) {
  ServerOptions o = local();
  o.bodyRule = [](const Request& req) {
    if (req.path == "/echo/large") return BodyRule{.limit = 100000};
    if (req.path == "/echo/guarded") return BodyRule{.limit = 100000, .read = false};
    return BodyRule{.limit = 1000};
  };
  Running r(o);
  struct Case {
    const char* name;
    std::string head;  // the body is never sent
    const char* want;
  } refused[] = {
      {"declared length over the route's limit",
       "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 1001\r\n\r\n", "HTTP/1.1 413 "},
      {"declared length over the large limit",
       "POST /echo/large HTTP/1.1\r\nHost: h\r\nContent-Length: 262144000\r\n\r\n",
       "HTTP/1.1 413 "},
      {"refused head, body unread",
       "POST /echo/guarded HTTP/1.1\r\nHost: h\r\nContent-Length: 50000\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nbody 0"},
  };
  for (const auto& c : refused) {
    Conn conn(r.server.Port());
    conn.send(c.head);
    std::string reply = conn.reply();
    EXPECT_TRUE(reply.starts_with(c.want)) << c.name << ": " << reply;
    EXPECT_TRUE(conn.closedByPeer()) << c.name;
  }
  // A chunked body that grows past the limit.
  Conn chunked(r.server.Port());
  chunked.send("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n");
  chunked.send("3e8\r\n" + std::string(1000, 'x') + "\r\n1\r\ny\r\n0\r\n\r\n");
  EXPECT_TRUE(chunked.reply().starts_with("HTTP/1.1 413 "));
  // Within the limits, on one keep-alive connection; the second asks to be told to go on.
  Conn ok(r.server.Port());
  ok.send("POST /echo/large HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\n\r\n" +
          std::string(5000, 'b'));
  EXPECT_EQ(ok.reply(), "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nbody 5000");
  ok.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(ok.reply(true), "HTTP/1.1 100 Continue\r\n\r\n");
  ok.send("abcd");
  EXPECT_EQ(ok.reply(), "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nbody 4");
}

std::string digestOf(const std::string& body) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : body) h = (h ^ c) * 1099511628211ull;
  return std::to_string(body.size()) + " " + std::to_string(h);
}

// Large bodies are read in large pieces and arrive whole: sent in uneven parts, with the
// next request right behind the body, chunked, and cut short by the client.
TEST(ServerFramingTest, LargeBodiesArriveWhole) {
  ServerOptions o = local();
  o.bodyRule = [](const Request&) { return BodyRule{.limit = 8 << 20}; };
  Accepted accepted;
  o.acceptObserver = accepted.Observer();
  Running r(o);
  std::string body(3 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>('a' + (i * 31 + i / 997) % 26);
  auto reply = [](const std::string& text) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  };

  Conn parts(r.server.Port());
  std::string request =
      "POST /digest HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  // Pieces of 1 byte up to beyond one read, the next request in the last piece.
  request += "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";
  const int serverSide = accepted.Fd(0);
  ASSERT_GE(serverSide, 0);
  size_t at = 0;
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65537}, size_t{1} << 20}) {
    ASSERT_TRUE(parts.send(std::string_view(request).substr(at, piece)));
    at += piece;
    // The server has read this piece before the next one comes.
    ASSERT_TRUE(WaitFor([&] { return queued(serverSide, SIOCINQ) == 0; }, 5s)) << piece;
  }
  ASSERT_TRUE(parts.send(std::string_view(request).substr(at)));
  EXPECT_EQ(parts.reply(), reply(digestOf(body)));
  EXPECT_EQ(parts.reply(), reply("abc"));

  Conn chunked(r.server.Port());
  std::string encoded = "POST /digest HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t i = 0; i < body.size(); i += 100000) {
    std::string part = body.substr(i, 100000);
    encoded += fmt::format("{:x}\r\n", part.size()) + part + "\r\n";
  }
  encoded += "0\r\n\r\n";
  ASSERT_TRUE(chunked.send(encoded));
  EXPECT_EQ(chunked.reply(), reply(digestOf(body)));

  Conn cut(r.server.Port());
  ASSERT_TRUE(cut.send("POST /digest HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 100000)));
  cut.finishSending();
  EXPECT_TRUE(cut.reply().starts_with("HTTP/1.1 400 ")) << "a partial message";
  EXPECT_TRUE(cut.closedByPeer());
}

// The bytes of bodies held at once are bounded, charged as they arrive: a declared length
// alone holds nothing; beyond the budget a body is refused with 503; once the holder is done,
// the next one fits.
TEST(ServerHostileTest, BodiesBeyondTheBudgetGet503) {
  ServerOptions o = local();
  o.bodyBudget = 3000;
  o.anonymousBodyBudget = 3000;
  o.bodyRule = [](const Request&) { return BodyRule{.limit = 100000}; };
  Accepted accepted;
  o.acceptObserver = accepted.Observer();
  Running r(o);
  std::vector<std::unique_ptr<Conn>> declared;
  for (int i = 0; i < 5; ++i) {
    declared.push_back(std::make_unique<Conn>(r.server.Port()));
    declared.back()->send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 90000\r\n\r\n");
  }
  Conn holder(r.server.Port());
  holder.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 2500\r\n\r\n" +
              std::string(2000, 'a'));
  // The server has read (and so holds) the holder's 2000 bytes.
  const int held = accepted.Fd(5);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(WaitFor([&] { return queued(held, SIOCINQ) == 0; }, 5s));
  Conn second(r.server.Port());
  second.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 2000\r\n\r\n" +
              std::string(2000, 'b'));
  EXPECT_TRUE(second.reply().starts_with("HTTP/1.1 503 "));
  holder.send(std::string(500, 'a'));
  EXPECT_EQ(holder.reply(), "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nbody 2500");
  Conn third(r.server.Port());
  third.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 2000\r\n\r\n" +
             std::string(2000, 'c'));
  EXPECT_EQ(third.reply(), "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nbody 2000");
}

// Bodies of requests not signed in are held within their own share of the budget: when
// anonymous bodies fill it, a signed-in body still fits.
TEST(ServerHostileTest, AnonymousBodiesKeepToTheirShare) {
  ServerOptions o = local();
  o.bodyBudget = 10000;
  o.anonymousBodyBudget = 2000;
  o.bodyRule = [](const Request&) { return BodyRule{.limit = 100000}; };
  o.signedIn = [](const Request& req) { return req.path == "/echo/signed"; };
  Accepted accepted;
  o.acceptObserver = accepted.Observer();
  Running r(o);
  Conn anonymous(r.server.Port());
  anonymous.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3000\r\n\r\n" +
                 std::string(1800, 'a'));
  // The server has read (and so holds) the 1800 bytes.
  const int held = accepted.Fd(0);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(WaitFor([&] { return queued(held, SIOCINQ) == 0; }, 5s));
  Conn another(r.server.Port());
  another.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 500\r\n\r\n" +
               std::string(500, 'b'));
  EXPECT_TRUE(another.reply().starts_with("HTTP/1.1 503 ")) << "beyond the anonymous share";
  Conn signedIn(r.server.Port());
  signedIn.send("POST /echo/signed HTTP/1.1\r\nHost: h\r\nContent-Length: 6000\r\n\r\n" +
                std::string(6000, 'c'));
  EXPECT_EQ(signedIn.reply(), "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nbody 6000");
}

// A body slower than the minimum rate (after the grace time) ends its connection; one that
// keeps the rate is read whole, however long it is.
TEST(ServerHostileTest, BodiesBelowTheMinimumRateEndTheirConnection) {
  ServerOptions o = local();
  o.minTransferRate = 4000;
  o.transferGrace = 1s;
  o.bodyRule = [](const Request&) { return BodyRule{.limit = 1 << 20}; };
  Running r(o);
  Conn silent(r.server.Port(), 0, 8s);
  silent.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n");
  Conn trickle(r.server.Port(), 0, 8s);
  trickle.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n");
  Conn steady(r.server.Port(), 0, 8s);
  steady.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 24000\r\n\r\n");
  // 8000 bytes a second for three seconds: twice the minimum, past the grace time.
  for (int i = 0; i < 30; ++i) {
    trickle.send(std::string(10, 't'));
    steady.send(std::string(800, 's'));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(steady.reply(), "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nbody 24000");
  EXPECT_TRUE(silent.closedByPeer()) << "a body that never came";
  EXPECT_TRUE(trickle.closedByPeer()) << "100 bytes a second";
}

// One address holds at most its share of the connections: beyond, 503 at once, while a
// client from another address is served.
TEST(ServerHostileTest, ConnectionsPerAddressAreLimited) {
  ServerOptions o = local();
  o.maxConnectionsPerAddress = 3;
  Accepted accepted;
  o.acceptObserver = accepted.Observer();
  Running r(o);
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Conn>(r.server.Port()));
    held.back()->send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(held.back()->reply(), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  }
  Conn extra(r.server.Port(), 0, 2s);
  EXPECT_TRUE(extra.reply().starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
  Conn elsewhere(r.server.Port(), 0, 2s, "127.0.0.2");
  ASSERT_TRUE(elsewhere.connected());
  elsewhere.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(elsewhere.reply(), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  held.pop_back();
  // Once the server has noticed the close (its own side of the socket closed), a new
  // connection is served; until then one may still be refused.
  EXPECT_TRUE(WaitFor([&] { return accepted.Closed(2); }, 5s)) << "the server kept a closed connection";
  EXPECT_TRUE(WaitFor(
      [&] {
        Conn next(r.server.Port(), 0, 2s);
        next.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
        return next.reply() == "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
      },
      5s))
      << "no connection served after one ended";
}

// A client that asks for replies and stops reading them loses its connection once a reply
// lags behind the minimum rate; it holds no slot for longer.
TEST(ServerHostileTest, SlowReadersLoseTheirConnection) {
  ServerOptions o = local();
  o.minTransferRate = 100000;
  o.transferGrace = 1s;
  Accepted accepted;
  o.acceptObserver = accepted.Observer();
  Running r(o);
  Conn reader(r.server.Port(), 2048, 2s);
  std::string requests;
  for (int i = 0; i < 100; ++i) requests += "GET /big HTTP/1.1\r\nHost: h\r\n\r\n";
  reader.send(requests);
  // Not reading: the first replies fill the buffers, and the server gives the connection up.
  EXPECT_TRUE(WaitFor([&] { return accepted.Closed(0); }, 15s)) << "the server kept a reader that never reads";
  EXPECT_TRUE(reader.closedByPeer());
}

// At its connection cap the server answers a new connection 503 at once and closes it;
// when a connection ends, the next one is served.
TEST(ServerHostileTest, ConnectionsBeyondTheCapAreRefusedAtOnce) {
  ServerOptions o = local();
  o.maxConnections = 3;
  o.maxConnectionsPerAddress = 3;  // all from one address: the cap, not the share, refuses
  Accepted accepted;
  o.acceptObserver = accepted.Observer();
  Running r(o);
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Conn>(r.server.Port()));
    held.back()->send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(held.back()->reply(), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  }
  Conn extra(r.server.Port(), 0, 2s);
  EXPECT_TRUE(extra.reply().starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
  held.pop_back();
  // Once the server has noticed the close (its own side of the socket closed), a new
  // connection is served; until then one may still be refused.
  EXPECT_TRUE(WaitFor([&] { return accepted.Closed(2); }, 5s)) << "the server kept a closed connection";
  EXPECT_TRUE(WaitFor(
      [&] {
        Conn next(r.server.Port(), 0, 2s);
        next.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
        return next.reply() == "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
      },
      5s))
      << "no connection served after one ended";
}

}  // namespace
}  // namespace tessarine::http
