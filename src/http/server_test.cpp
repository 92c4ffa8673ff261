// The server's framing and connection handling, over raw sockets: the header block it writes
// (length, connection, bodiless statuses, HEAD, line breaks in handler headers), keep-alive
// for HTTP/1.0 and 1.1, and closing of idle keep-alive connections.
#include "http/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

namespace tessarine::http {
namespace {

using namespace std::chrono_literals;

class Conn {
 public:
  explicit Conn(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Conn() { ::close(fd_); }
  bool connected() const { return connected_; }

  void send(std::string_view text) {
    ASSERT_EQ(::send(fd_, text.data(), text.size(), 0), ssize_t(text.size()));
  }

  // One reply: the header block, then Content-Length bytes of body unless `headOnly`.
  std::string reply(bool headOnly = false) {
    std::string out;
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return buffer_;
    }
    size_t total = end + 4;
    std::string head = buffer_.substr(0, total);
    size_t cl = head.find("Content-Length: ");
    if (!headOnly && cl != std::string::npos) total += std::stoul(head.substr(cl + 16));
    while (buffer_.size() < total) {
      if (!fill()) break;
    }
    out = buffer_.substr(0, total);
    buffer_.erase(0, std::min(total, buffer_.size()));
    return out;
  }

  // True when the peer has closed the connection (read returns 0) within the read time-out.
  bool closedByPeer() {
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  bool fill() {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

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
  }
}

// Bodies stored in the executable are sent straight from its file; a client that reads slowly
// makes the socket fill up, and the rest follows when it has room.
TEST(ServerFramingTest, BodiesFromTheImageAndFromMemoryToASlowReader) {
  ServerOptions o = local();
  // A small send buffer: the body cannot leave in one call.
  o.acceptObserver = [](int fd) {
    int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  };
  Running r(o);
  Conn c(r.server.Port());
  ASSERT_TRUE(c.connected());
  for (int round = 0; round < 2; ++round) {
    c.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
    std::this_thread::sleep_for(200ms);  // the server meets a full socket meanwhile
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

}  // namespace
}  // namespace tessarine::http
