// The server over TLS with a real OpenSSL client: replies of every size around the record
// size arrive whole on one keep-alive connection, pipelined requests, request bodies in many
// records, a client that reads slowly, close_notify after "Connection: close", and clients
// that break the protocol without harming others.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/server.hpp"
#include "http/stream.hpp"
#include "support/wait.hpp"
#include "tls/server_context.hpp"

namespace tessarine::http {
namespace {

using namespace std::chrono_literals;

// 200 kB of read-only data in the executable image, like the embedded client files.
constexpr std::array<char, 200000> makeImage() {
  std::array<char, 200000> a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>('A' + (i * 11 + i / 777) % 26);
  return a;
}
constexpr std::array<char, 200000> kImage = makeImage();

// The body of "/size/N": N bytes that differ from one record to the next.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

uint64_t fnv(std::string_view data) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
  return h;
}

// A server certificate (P-256, self-signed: the client here does not verify it).
tls::ServerCert makeCert() {
  tls::ServerCert out;
  out.key.reset(EVP_EC_gen("P-256"));
  out.cert.reset(X509_new());
  X509* c = out.cert.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
  X509_gmtime_adj(X509_getm_notBefore(c), -60);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(c, X509_get_subject_name(c));
  X509_set_pubkey(c, out.key.get());
  X509_sign(c, out.key.get(), EVP_sha256());
  return out;
}

struct Running {
  Server server;
  explicit Running(ServerOptions o)
      : server(std::move(o), [](Request& req, Response& res) {
          if (req.path == "/image") {
            res.staticBody = std::string_view(kImage.data(), kImage.size());
            res.hasStaticBody = true;
          } else if (req.path.starts_with("/size/")) {
            res.body = pattern(std::stoul(req.path.substr(6)));
          } else if (req.path == "/digest") {
            res.body = std::to_string(req.body.size()) + " " + std::to_string(fnv(req.body));
          } else {
            res.body = "abc";
          }
        }) {
    EXPECT_EQ(server.Listen(), "");
    server.Start();
  }
  ~Running() { server.Shutdown(std::chrono::steady_clock::now() + 2s); }
};

ServerOptions tlsOptions() {
  ServerOptions o;
  o.host = "127.0.0.1";
  o.port = "0";
  o.ioThreads = 1;
  o.workerThreads = 2;
  auto ctx = tls::MakeServerContext(makeCert());
  EXPECT_TRUE(ctx.has_value());
  if (ctx) o.tlsContext = ctx->release();
  return o;
}

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// A blocking TLS client on a TCP connection to 127.0.0.1.
class TlsClient {
 public:
  explicit TlsClient(uint16_t port, int receiveBuffer = 0)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    static const unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_set_alpn_protos(ssl_, alpn, sizeof alpn);
    connected_ = SSL_connect(ssl_) == 1;
  }
  ~TlsClient() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool send(std::string_view text) {
    size_t written = 0;
    return SSL_write_ex(ssl_, text.data(), text.size(), &written) == 1 && written == text.size();
  }

  // One reply with a Content-Length (or none, for HEAD); status 0 when the connection ends
  // first. `pause` is slept before each read (a slow reader).
  Reply read(bool head = false, std::chrono::milliseconds pause = 0ms) {
    Reply r;
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!more(pause)) return r;
    }
    r.head = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    size_t length = 0;
    if (auto at = r.head.find("Content-Length: "); at != std::string::npos) {
      length = std::stoul(r.head.substr(at + 16));
    }
    if (head) length = 0;
    while (pending_.size() < length) {
      if (!more(pause)) return r;
    }
    r.body = pending_.substr(0, length);
    pending_.erase(0, length);
    r.status = std::stoi(r.head.substr(9, 3));
    return r;
  }

  // What arrives until `text` has (inclusive of what came before it); "" when the connection
  // ends first.
  std::string until(std::string_view text) {
    size_t at;
    while ((at = pending_.find(text)) == std::string::npos) {
      if (!more(0ms)) return {};
    }
    std::string out = pending_.substr(0, at + text.size());
    pending_.erase(0, at + text.size());
    return out;
  }
  // Sends close_notify and closes the connection, as a browser leaving the page does.
  void leave() {
    SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_RDWR);
  }

  // The SSL_get_error of the next read once every reply has been read: SSL_ERROR_ZERO_RETURN
  // after the server's close_notify.
  int endOfStream() {
    char c;
    size_t n = 0;
    int r = SSL_read_ex(ssl_, &c, 1, &n);
    return r == 1 ? -1 : SSL_get_error(ssl_, r);
  }

 private:
  bool more(std::chrono::milliseconds pause) {
    if (pause > 0ms) std::this_thread::sleep_for(pause);
    char buf[16384];
    size_t n = 0;
    if (SSL_read_ex(ssl_, buf, sizeof buf, &n) != 1) return false;
    pending_.append(buf, n);
    return true;
  }

  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
  std::string pending_;
};

std::string get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + std::string(extra) + "\r\n";
}

TEST(TlsServerTest, RepliesOfEverySizeArriveWholeOnOneConnection) {
  Running r(tlsOptions());
  TlsClient c(r.server.Port());
  ASSERT_TRUE(c.connected());
  // Around one record (16384 bytes, the header block shares the first), several records,
  // and a reply many times the socket buffer.
  for (size_t size : {size_t{0}, size_t{1}, size_t{16000}, size_t{16383}, size_t{16384},
                      size_t{16385}, size_t{32768}, size_t{60043}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(c.send(get("/size/" + std::to_string(size))));
    Reply reply = c.read();
    ASSERT_EQ(reply.status, 200);
    EXPECT_NE(reply.head.find("Content-Length: " + std::to_string(size) + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(reply.body == pattern(size)) << "the body differs";
  }
  // A body in the executable image, as the client files are sent; HEAD has none.
  ASSERT_TRUE(c.send(get("/image")));
  Reply image = c.read();
  EXPECT_EQ(image.status, 200);
  EXPECT_TRUE(image.body == std::string_view(kImage.data(), kImage.size()));
  ASSERT_TRUE(c.send("HEAD /image HTTP/1.1\r\nHost: x\r\n\r\n"));
  Reply head = c.read(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.head.find("Content-Length: 200000\r\n"), std::string::npos);
  ASSERT_TRUE(c.send(get("/size/5")));
  EXPECT_EQ(c.read().body, pattern(5)) << "HEAD left no body bytes behind";
}

TEST(TlsServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Running r(tlsOptions());
  TlsClient c(r.server.Port());
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(get("/size/10") + get("/size/70000") + get("/image") + get("/size/3")));
  EXPECT_EQ(c.read().body, pattern(10));
  EXPECT_TRUE(c.read().body == pattern(70000));
  EXPECT_EQ(c.read().body.size(), kImage.size());
  EXPECT_EQ(c.read().body, pattern(3));
}

TEST(TlsServerTest, RequestBodiesArriveWhole) {
  Running r(tlsOptions());
  TlsClient c(r.server.Port());
  ASSERT_TRUE(c.connected());
  std::string body = pattern(3 << 20);
  ASSERT_TRUE(c.send("POST /digest HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body));
  EXPECT_EQ(c.read().body, std::to_string(body.size()) + " " + std::to_string(fnv(body)));
  // Chunked, in pieces sent as separate records.
  ASSERT_TRUE(c.send("POST /digest HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
  ASSERT_TRUE(c.send("5\r\nhello\r\n"));
  ASSERT_TRUE(c.send("6\r\n world\r\n0\r\n\r\n"));
  EXPECT_EQ(c.read().body, "11 " + std::to_string(fnv("hello world")));
}

TEST(TlsServerTest, SlowReaderGetsTheWholeReply) {
  Running r(tlsOptions());
  TlsClient c(r.server.Port(), 4096);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(get("/size/2000000")));
  // The server's send fills the small window many times over: it must carry on where each
  // partial send stopped.
  std::this_thread::sleep_for(300ms);
  Reply reply = c.read(false, 1ms);
  ASSERT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body == pattern(2000000)) << "the body differs";
  ASSERT_TRUE(c.send(get("/size/7")));
  EXPECT_EQ(c.read().body, pattern(7));
}

TEST(TlsServerTest, ConnectionCloseEndsWithCloseNotify) {
  Running r(tlsOptions());
  TlsClient c(r.server.Port());
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(get("/size/20000", "Connection: close\r\n")));
  Reply reply = c.read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.head.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(reply.body == pattern(20000));
  EXPECT_EQ(c.endOfStream(), SSL_ERROR_ZERO_RETURN) << "no close_notify before the end";
}

TEST(TlsServerTest, BrokenClientsLeaveOthersServed) {
  Running r(tlsOptions());
  uint16_t port = r.server.Port();
  {
    // Plain HTTP to the TLS port: refused, the connection ends.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string plain = get("/size/1");
    ASSERT_EQ(::send(fd, plain.data(), plain.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(plain.size()));
    char buf[512];
    ssize_t n;
    std::string got;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(n, 0) << "the server ends the connection (not a timeout)";
    EXPECT_EQ(got.find("HTTP/1.1"), std::string::npos) << "no plain reply";
    ::close(fd);
  }
  {
    // Half a request, then the connection goes away without close_notify.
    TlsClient c(port);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send("GET /size/1 HTTP/1.1\r\nHo"));
    ::shutdown(c.fd(), SHUT_RDWR);
  }
  TlsClient ok(port);
  ASSERT_TRUE(ok.connected());
  ASSERT_TRUE(ok.send(get("/size/100")));
  EXPECT_EQ(ok.read().body, pattern(100));
}

// Connections that never start a TLS handshake cannot hold an address's slots: at the cap
// the one idle longest makes room for a newcomer that does, and any left are closed once
// the handshake time has passed.
TEST(TlsServerTest, ConnectionsThatNeverShakeHandsLeaveRoom) {
  ServerOptions o = tlsOptions();
  o.maxConnectionsPerAddress = 3;
  o.handshakeTimeout = 2s;
  Running r(std::move(o));
  uint16_t port = r.server.Port();
  auto silent = [port] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  };
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(silent());
  // A newcomer is served as soon as a silent one has been idle for a moment.
  bool served = false;
  for (auto until = std::chrono::steady_clock::now() + 5s;
       !served && std::chrono::steady_clock::now() < until;) {
    TlsClient c(port);
    served = c.connected() && c.send(get("/size/10")) && c.read().body == pattern(10);
  }
  EXPECT_TRUE(served) << "a browser gets a slot while silent connections hold the cap";
  // Every silent one ends: made room for the newcomer, or past the handshake time.
  for (int fd : held) {
    char b;
    EXPECT_EQ(::recv(fd, &b, 1, 0), 0) << "closed by the service";
    ::close(fd);
  }
}

// A streamed reply over TLS: written while the connection waits for nothing else, ended
// when the client leaves.
TEST(TlsServerTest, AStreamIsWrittenAsItGoesAndEndsWhenTheClientLeaves) {
  struct Source : StreamSource {
    void Opened(std::shared_ptr<StreamWriter> w) override {
      w->Send("first\n");
      std::atomic_store(&writer, std::move(w));
    }
    void Ended() override { ended.fetch_add(1); }
    std::shared_ptr<StreamWriter> writer;
    std::atomic<int> ended{0};
  };
  auto source = std::make_shared<Source>();
  Server server(tlsOptions(), [&](Request&, Response& res) { res.stream = source; });
  ASSERT_EQ(server.Listen(), "");
  server.Start();
  TlsClient c(server.Port());
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(get("/events")));
  std::string head = c.until("\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos);
  EXPECT_EQ(c.until("first\n"), "first\n");
  auto writer = std::atomic_load(&source->writer);
  ASSERT_TRUE(writer);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer->Send("more " + std::to_string(i) + "\n"));
  EXPECT_EQ(c.until("more 2\n"), "more 0\nmore 1\nmore 2\n");
  c.leave();
  EXPECT_TRUE(testing::WaitFor([&] { return source->ended.load() == 1; }, 5s));
  EXPECT_TRUE(writer->Ended());
  server.Shutdown(std::chrono::steady_clock::now() + 2s);
}

}  // namespace
}  // namespace tessarine::http
