// Asio/Beast implementation of the HTTP server. Each I/O thread runs an io_context of its
// own and connections are spread over them, so a connection's reads, writes and in-memory
// replies never hop between threads (no strands needed: one thread runs each context).
// Handlers that may block run on the worker pool and post their reply back to the
// connection's context. Beast parses requests; replies are written as one header block and
// the body, gathered into one write (over TLS: encrypted together and sent in one go, see
// tls_stream.hpp). Which connections are held is admission.cpp's; bodies stored in the
// executable go out through image_file.cpp.
#include "http/server.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/cpus.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "core/util.hpp"
#include "http/admission.hpp"
#include "http/image_file.hpp"
#include "http/request_parser_beast.hpp"
#include "http/session_base.hpp"
#include "http/stream.hpp"
#include "http/tls_stream.hpp"
#include "http/worker_pool.hpp"

namespace tessarine::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using TlsStream = detail::TlsStream<Socket>;
using Acceptor = asio::basic_socket_acceptor<tcp, Executor>;

using detail::Clock;
using detail::nowTicks;
using detail::SessionBase;

namespace {

// The writer of a streamed reply: hands its calls to the connection's own thread, which owns
// the queue; holds the connection weakly, so a stream whose client left frees it at once.
class StreamConn final : public StreamWriter {
 public:
  explicit StreamConn(std::weak_ptr<SessionBase> session) : session_(std::move(session)) {}
  bool Send(std::string bytes) override {
    if (ended_.load(std::memory_order_acquire)) return false;
    auto s = session_.lock();
    if (!s) return false;
    s->postStreamSend(std::move(bytes));
    return true;
  }
  void Close() override {
    if (auto s = session_.lock()) s->postStreamClose();
  }
  void Abort() override {
    if (auto s = session_.lock()) s->postStreamAbort();
  }
  bool Ended() const override { return ended_.load(std::memory_order_acquire); }
  void markEnded() { ended_.store(true, std::memory_order_release); }

 private:
  std::weak_ptr<SessionBase> session_;
  std::atomic<bool> ended_{false};
};

}  // namespace

namespace {

// Large reply bodies while clients take them, one copy for every reply with the same bytes:
// many readers of one large document (at one version) hold it once, however slowly they
// read. An entry lives as long as a reply uses it.
class SharedBodies {
 public:
  std::shared_ptr<const std::string> Intern(std::string&& body) {
    size_t key = std::hash<std::string_view>{}(body) ^ body.size();
    std::lock_guard lock(mutex_);
    auto [first, last] = table_.equal_range(key);
    for (auto it = first; it != last;) {
      if (auto live = it->second.lock()) {
        if (*live == body) return live;
        ++it;
      } else {
        it = table_.erase(it);
      }
    }
    auto made = std::make_shared<const std::string>(std::move(body));
    table_.emplace(key, made);
    if (table_.size() > 2 * kPurgeAt) {
      std::erase_if(table_, [](const auto& kv) { return kv.second.expired(); });
    }
    return made;
  }

 private:
  static constexpr size_t kPurgeAt = 256;
  std::mutex mutex_;
  std::unordered_multimap<size_t, std::weak_ptr<const std::string>> table_;  // guarded
};

}  // namespace

struct Server::Impl {
  ServerOptions options;
  Handler handler;

  // Declared before the contexts: sessions still queued in them deregister on destruction.
  detail::Admission admission;
  std::mutex mutex;
  std::condition_variable changed;
  // guarded by mutex:
  bool started = false;
  bool stopped = false;
  std::atomic<bool> shuttingDown{false};

  SSL_CTX* ssl = nullptr;  // owned: the reference ServerOptions::tlsContext passed in
  // One context per I/O thread; the first also runs the acceptor and the sweeper.
  std::vector<std::unique_ptr<asio::io_context>> iocs;
  std::vector<asio::executor_work_guard<Executor>> work;
  size_t nextContext = 0;  // touched only by the acceptor
  asio::io_context& ioc;
  Acceptor acceptor;  // the first address the host resolves to
  // The host's other addresses on the same port ("localhost": ::1 besides 127.0.0.1).
  std::vector<std::unique_ptr<Acceptor>> moreAcceptors;
  asio::steady_timer sweepTimer;
  std::vector<std::thread> threads;
  WorkerPool workers;  // handlers that may block
  BodyBudget bodies;
  BodyBudget anonymousBodies;  // the share of `bodies` that anonymous requests may hold
  // Held open so that, out of descriptors, a waiting connection can still be accepted and
  // refused at once instead of waiting in the backlog until its client gives up.
  int spareFd = -1;

  Impl(ServerOptions o, Handler h)
      : options(std::move(o)),
        handler(std::move(h)),
        admission(admissionFor(options)),
        iocs(makeContexts(options.ioThreads)),
        ioc(*iocs.front()),
        acceptor(ioc.get_executor()),
        sweepTimer(ioc),
        workers(static_cast<size_t>(std::max(1, options.workerThreads))),
        bodies(options.bodyBudget),
        anonymousBodies(std::min(options.anonymousBodyBudget, options.bodyBudget)),
        spareFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    ssl = options.tlsContext;
  }
  ~Impl() {
    if (ssl != nullptr) SSL_CTX_free(ssl);
    if (spareFd >= 0) ::close(spareFd);
  }

  static detail::Admission admissionFor(const ServerOptions& o) {
    size_t all = o.maxConnections > 0 ? o.maxConnections : connectionsAllowed();
    size_t perAddress = o.maxConnectionsPerAddress > 0 ? o.maxConnectionsPerAddress
                                                       : std::clamp<size_t>(all / 2, 1, 256);
    return detail::Admission(all, perAddress, o.trustedPeer);
  }

  // The open-files limit less what the rest of the process needs (database, logs, workers).
  static size_t connectionsAllowed() {
    constexpr size_t kReserve = 128;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
      return 1 << 20;
    }
    return limit.rlim_cur > 2 * kReserve ? limit.rlim_cur - kReserve : limit.rlim_cur / 2;
  }

  static std::vector<std::unique_ptr<asio::io_context>> makeContexts(int wanted) {
    // One per processor this process may use (its affinity, its cgroup's quota), not per
    // processor of the machine: idle threads on a machine's other cores only contend.
    int n = wanted > 0 ? wanted : static_cast<int>(std::max(2u, core::UsableCpus()));
    std::vector<std::unique_ptr<asio::io_context>> v;
    for (int i = 0; i < n; ++i) v.push_back(std::make_unique<asio::io_context>(1));
    return v;
  }

  bool isShuttingDown() const { return shuttingDown.load(std::memory_order_relaxed); }


  SharedBodies sharedBodies;
  // Large request and reply buffers freed since the allocator was last trimmed (a trim is
  // due once a second after any).
  std::atomic<size_t> freedSinceTrim{0};
  void released(size_t bytes) {
    if (bytes >= kTrimWorthy) freedSinceTrim.fetch_add(bytes, std::memory_order_relaxed);
  }
  static constexpr size_t kTrimWorthy = size_t{64} << 10;
  static constexpr size_t kTrimAfter = size_t{1} << 20;

  void accept(Acceptor& from);
  void onAccept(Acceptor& from, beast::error_code ec, Socket socket);
  void refuseWaiting(Acceptor& from);
  void configureSocket(Socket& socket);
  void sweep();
  void stopThreads();
};

namespace {

std::string endpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// The "Date" field of replies sent now: formatted once per second per I/O thread.
std::string_view currentHTTPDate() {
  thread_local std::time_t second = -1;
  thread_local std::string text;
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  if (t != second) {
    second = t;
    text = FormatHTTPDate(now);
  }
  return text;
}

// Appends "name: value\r\n"; line breaks in either become spaces, so no header a handler
// sets can start another.
void appendField(std::string& out, std::string_view name, std::string_view value) {
  auto put = [&](std::string_view text) {
    size_t at = out.size();
    out += text;
    if (std::memchr(text.data(), '\r', text.size()) == nullptr &&
        std::memchr(text.data(), '\n', text.size()) == nullptr) {
      return;
    }
    for (size_t i = at; i < out.size(); ++i) {
      if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
    }
  };
  put(name);
  out += ": ";
  put(value);
  out += "\r\n";
}

// Frees a string's buffer: assigning an empty string keeps it (libstdc++ copies a short
// string into the buffer it has), so a connection would hold its largest reply for life.
void freeString(std::string& s) { std::string().swap(s); }

// One connection. Stream is Socket or TlsStream.
template <class Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

 public:
  template <class... Args>
  Session(Server::Impl& server, std::string remote, Args&&... args)
      : server_(server), stream_(std::forward<Args>(args)...), remote_(std::move(remote)) {}

  ~Session() override {
    releaseForwarded();
    if (writer_ && !writer_->Ended()) {
      writer_->markEnded();
      if (source_) source_->Ended();
    }
    server_.admission.remove(this);
  }

  void run() override {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->start(); });
  }

  void postCloseIfIdle() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->idle_) self->closeNow();
    });
  }

  void postCloseNow() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->closeNow(); });
  }

  void postCutOff() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->cutOff(); });
  }

  void postStreamSend(std::string bytes) override {
    asio::post(stream_.get_executor(),
               [self = this->shared_from_this(), bytes = std::move(bytes)]() mutable {
                 self->streamSend(std::move(bytes));
               });
  }

  void postStreamClose() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->streamClosing_ = true;
      if (!self->streamWriting_) self->streamNext();
    });
  }
  void postStreamAbort() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (!self->writer_ || self->writer_->Ended()) return;
      // A reset, not an orderly end: the reply's end is the connection's.
      beast::error_code ec;
      self->socket().set_option(asio::socket_base::linger(true, 0), ec);
      self->endStream(StreamEnd::kAbort);
    });
  }

  void postCloseIfExpired() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->expired(nowTicks())) self->onDeadline();
    });
  }

 private:
  Socket& socket() {
    if constexpr (kTls) {
      return stream_.next_layer();
    } else {
      return stream_;
    }
  }

  // Instead of waiting in an orphaned socket for a client that does not read, what the
  // kernel still holds of the reply goes at once.
  void cutOff() {
    linger abort{1, 0};
    ::setsockopt(socket().native_handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    closeNow();
  }

  void closeNow() {
    disarm();
    beast::error_code ec;
    socket().shutdown(tcp::socket::shutdown_both, ec);
    socket().close(ec);
  }

  void start() {
    if constexpr (kTls) {
      arm(server_.options.handshakeTimeout);
      setEvictable(true);
      stream_.async_handshake([self = this->shared_from_this()](beast::error_code ec) {
                                self->setEvictable(false);
                                self->disarm();
                                // A failed handshake concerns this connection only.
                                if (!ec) self->read();
                              });
    } else {
      // The body writes call send(2)/sendfile(2) directly: they must not block the thread.
      beast::error_code ec;
      socket().native_non_blocking(true, ec);
      read();
    }
  }

  // Waits for the next request. A connection may idle between requests for the idle time;
  // once a request's first bytes are in, its head must follow within the header time.
  void read() {
    if (server_.isShuttingDown()) return close();
    request_ = Request();
    parser_.emplace(request_, server_.bodies);
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.headerLimit));
    // Bodies are measured against the route's limit once the head is known.
    parser_->body_limit(server_.options.bodyLimit);
    if (buffer_.size() > 0) return onBytes();  // pipelined: the next request is here
    idle_ = true;
    setEvictable(true);
    arm(server_.options.idleTimeout);
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->idle_ = false;
                              self->setEvictable(false);
                              self->disarm();
                              self->buffer_.commit(n);
                              if (ec) return self->onReadError(ec);
                              self->onBytes();
                            });
  }

  // A request has begun: parse what is here; usually the whole head is, and it is handled
  // at once, else the rest is read under the header time.
  void onBytes() {
    beast::error_code ec;
    size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == bhttp::error::need_more) return readHeader();
    if (ec) return onReadError(ec);
    if (!parser_->is_header_done()) return readHeader();
    onHeader();
  }

  void readHeader() {
    idle_ = false;
    arm(server_.options.headerTimeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                               self->disarm();
                               if (ec) return self->onReadError(ec);
                               self->onHeader();
                             });
  }

  void onReadError(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted ||
        ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::bad_descriptor) {
      return close();
    }
    // A request that cannot be parsed ends its connection after the error reply.
    if (ec == asio::ssl::error::stream_truncated || !socket().is_open()) return close();
    return replyError(errorStatus(ec, parser_ ? &*parser_ : nullptr));
  }

  // The head is in: check it, then decide from the route whether and how to read the body.
  void onHeader() {
    RequestParser& p = *parser_;
    Request& req = request_;
    version10_ = p.Version() == 10;
    if (badHead(p)) return replyError(400);
    completeRequest(req, p, remote_);
    keepAlive_ = p.keep_alive();
    if (server_.options.forwardedClient) {
      if (std::string client = server_.options.forwardedClient(req); !client.empty()) {
        if (!server_.admission.takeForwarded(client)) return replyError(503);
        forwarded_ = std::move(client);
      }
    }
    if (p.is_done()) return dispatch();

    BodyRule rule =
        server_.options.bodyRule ? server_.options.bodyRule(req) : BodyRule{.limit = kNoLimit};
    size_t limit = std::min(rule.limit, server_.options.bodyLimit);
    auto length = p.content_length();
    if (length && *length > limit) return replyError(413);
    if (!rule.read) {
      // Refused whatever the body holds: answer without reading it, then close (the unread
      // body stands between this request and the next).
      keepAlive_ = false;
      return dispatch();
    }
    if (server_.options.signedIn && !server_.options.signedIn(req)) {
      p.ChargeShare(&server_.anonymousBodies);
    }
    p.body_limit(limit);
    if (p.ExpectsContinue() && !version10_) {
      // The client waits for this before it sends the body.
      return asio::async_write(
          stream_, asio::buffer(kContinue),
          [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            self->readBody();
          });
    }
    readBody();
  }

  void readBody() {
    bodyStart_ = Clock::now();
    armBody();
    continueBody();
  }

  // The body's deadline: the idle time from its start at most, and sooner while it lags
  // behind the minimum rate (checked against the bytes in so far, after the grace time).
  void armBody() {
    const auto& o = server_.options;
    Clock::time_point last = bodyStart_ + o.idleTimeout;
    if (o.minTransferRate > 0) {
      auto earned = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
          static_cast<double>(request_.body.size()) / static_cast<double>(o.minTransferRate)));
      last = std::min(last, bodyStart_ + o.transferGrace + earned);
    }
    armAt(last);
  }

  // Feeds the parser what the buffer holds, then reads more until the body is done. Reads
  // ask for what remains of the body, up to kBodyRead: the library's own loop reads as much
  // as the buffer's spare room (a few KB after the head), which cost a 10 MB body thousands
  // of wake-ups and system calls.
  void continueBody() {
    RequestParser& p = *parser_;
    while (buffer_.size() > 0 && !p.is_done()) {
      beast::error_code ec;
      size_t used = p.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) break;
      if (ec) {
        disarm();
        return onReadError(ec);
      }
      if (used == 0) break;
    }
    if (p.is_done()) {
      disarm();
      // A large body's buffer is not kept for the connection's next requests.
      if (buffer_.capacity() > kFirstRead * 4) buffer_.shrink_to_fit();
      return dispatch();
    }
    size_t want = kBodyRead;
    if (auto left = p.content_length_remaining()) {
      want = std::clamp<size_t>(static_cast<size_t>(*left), kFirstRead, kBodyRead);
    }
    stream_.async_read_some(buffer_.prepare(want),
                            [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                              self->buffer_.commit(n);
                              if (ec == asio::error::eof) {
                                // The client stopped sending: an unfinished body is a partial
                                // message.
                                self->parser_->put_eof(ec);
                                if (!ec) return self->continueBody();
                              }
                              if (ec) {
                                self->disarm();
                                return self->onReadError(ec);
                              }
                              self->armBody();
                              self->continueBody();
                            });
  }

  // Runs the handler for the request read: here when it never blocks, else on a worker.
  void dispatch() {
    bool head = request_.method == "HEAD";
    // The parser lives until the reply is written, and gives back all it took then.
    request_.chargeBody = [p = &*parser_](size_t n) { return p->TakeBudget(n); };
    request_.maxInflateRatio = server_.options.maxInflateRatio;
    if (server_.options.mayBlock && !server_.options.mayBlock(request_)) {
      runHandler(request_);
      return write(head);
    }
    // The session waits (no read is pending) while a worker runs the handler; the reply is
    // written back on the session's thread.
    auto shared = std::make_shared<Request>(std::move(request_));
    server_.workers.Submit([self = this->shared_from_this(), shared, head]() mutable {
      self->runHandler(*shared);
      self->server_.released(shared->body.capacity());
      shared.reset();
      self->shareLargeBody();
      auto executor = self->stream_.get_executor();
      asio::post(executor, [self = std::move(self), head] { self->write(head); });
    });
  }

  void runHandler(Request& req) {
    response_ = Response();
    try {
      server_.handler(req, response_);
    } catch (const std::exception& e) {
      log::Printf("http: panic serving {}: {}", remote_, e.what());
      response_ = Response();
      response_.status = 500;
    } catch (...) {
      response_ = Response();
      response_.status = 500;
    }
  }

  // A large reply's body, but for its last bytes (where the handler's time and the like
  // differ from one reply to the next), joins the shared copies. Runs on the worker that
  // made the reply: comparing megabytes is no work for an I/O thread.
  void shareLargeBody() {
    if (response_.hasStaticBody || response_.body.size() < kSharedReply) return;
    std::string& body = response_.body;
    // Cut at a multiple of kOwnTail: replies whose ends differ in length by a few bytes (a
    // handler time of 9 ms or of 10) still share all before the cut.
    size_t shared = (body.size() - kOwnTail) / kOwnTail * kOwnTail;
    ownTail_.assign(body.begin() + static_cast<std::ptrdiff_t>(shared), body.end());
    body.resize(shared);
    size_t held = body.capacity();
    sharedPart_ = server_.sharedBodies.Intern(std::move(body));
    freeString(body);
    if (sharedPart_->capacity() != held) server_.released(held);  // another copy is used
  }

  void replyError(int status) {
    keepAlive_ = false;
    response_ = Response();
    response_.status = status;
    response_.headers.Set("Content-Type", "text/plain; charset=utf-8");
    response_.body = std::to_string(status) + " " + std::string(StatusText(status));
    write(false);
  }

  // The status line and the header block; then the body, in the same gathered write.
  void write(bool headOnly) {
    // The request is done with: its body's bytes go back to the budget.
    parser_.reset();
    releaseForwarded();
    server_.released(request_.body.capacity());
    freeString(request_.body);
    request_ = Request();
    if (server_.isShuttingDown()) keepAlive_ = false;
    int status = response_.status;
    head_.clear();
    if (status == 200) {
      head_ += "HTTP/1.1 200 OK\r\n";
    } else {
      head_ += "HTTP/1.1 ";
      head_ += std::to_string(status);
      head_ += ' ';
      head_ += bhttp::obsolete_reason(static_cast<bhttp::status>(status));
      head_ += "\r\n";
    }
    bool dated = false;
    for (const auto& [k, v] : response_.headers.Items()) {
      // Framing is the server's: its own length and connection fields are written below.
      if (core::EqualsIgnoreCase(k, "Content-Length") || core::EqualsIgnoreCase(k, "Connection") ||
          core::EqualsIgnoreCase(k, "Transfer-Encoding")) {
        continue;
      }
      // A field without a value says nothing and some intermediaries reject it.
      if (v.empty()) continue;
      dated = dated || core::EqualsIgnoreCase(k, "Date");
      appendField(head_, k, v);
    }
    // Caches compute ages and heuristic lifetimes from it (RFC 9110: an origin with a clock
    // sends it on every reply).
    if (!dated) appendField(head_, "Date", currentHTTPDate());
    if (response_.stream && status == 200 && !headOnly) {
      // The body lasts as long as the connection: no length, and nothing follows it.
      keepAlive_ = false;
      head_ += "Connection: close\r\n\r\n";
      return startStream();
    }
    // Replies that never carry a body have no length either.
    bool bodiless = status / 100 == 1 || status == 204 || status == 304;
    std::string_view body =
        response_.hasStaticBody ? response_.staticBody : std::string_view(response_.body);
    // A shared body is its shared part and this reply's own last bytes.
    std::string_view tail;
    if (sharedPart_) {
      body = *sharedPart_;
      tail = ownTail_;
    }
    if (bodiless) {
      body = {};
      tail = {};
    } else {
      head_ += "Content-Length: ";
      head_ += std::to_string(body.size() + tail.size());
      head_ += "\r\n";
    }
    if (!keepAlive_) {
      head_ += "Connection: close\r\n";
    } else if (version10_) {
      head_ += "Connection: keep-alive\r\n";
    }
    head_ += "\r\n";
    if (headOnly) body = tail = {};
    replying_ = true;
    replyStart_ = Clock::now();
    written_ = 0;
    replyBegun();
    if constexpr (!kTls) {
      if (response_.hasStaticBody && !body.empty()) {
        if (auto offset = detail::ImageFile::Get().OffsetOf(body.data(), body.size())) {
          fileOffset_ = *offset;
          fileLeft_ = body.size();
          pending_ = head_.size() + std::min(kReplySlice, fileLeft_);
          armReply();
          return sendHeadThenFile();
        }
      }
    }
    if (body.size() + tail.size() > kSlicedReply) {
      // A large reply goes out a slice at a time into a bounded socket buffer: what the
      // client has taken is then known to within a slice, and a client that stops reading
      // holds its connection only as long as the rate rule allows for what it read.
      if (!sendBufferBounded_) {
        int bound = static_cast<int>(kLargeReplySendBuffer);
        ::setsockopt(socket().native_handle(), SOL_SOCKET, SO_SNDBUF, &bound, sizeof bound);
        sendBufferBounded_ = true;
      }
      replyParts_ = {body, tail};
      replyPart_ = 0;
      replyAt_ = 0;
      return writeSlice(true);
    }
    pending_ = head_.size() + body.size();
    armReply();
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head_),
                                              asio::buffer(body.data(), body.size())};
    asio::async_write(stream_, buffers,
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        self->onWrite(ec);
                      });
  }

  // The next slice of a large reply (with the header block before the first).
  void writeSlice(bool first) {
    while (replyPart_ < replyParts_.size() && replyAt_ == replyParts_[replyPart_].size()) {
      ++replyPart_;
      replyAt_ = 0;
    }
    if (replyPart_ == replyParts_.size()) return onWrite({});
    std::string_view part = replyParts_[replyPart_];
    size_t n = std::min(kReplySlice, part.size() - replyAt_);
    std::array<asio::const_buffer, 2> buffers{
        first ? asio::buffer(head_) : asio::const_buffer(),
        asio::buffer(part.data() + replyAt_, n)};
    pending_ = (first ? head_.size() : 0) + n;
    armReply();
    asio::async_write(stream_, buffers,
                      [self = this->shared_from_this(), n](beast::error_code ec, std::size_t) {
                        if (ec) return self->onWrite(ec);
                        self->written_ += self->pending_;
                        self->pending_ = 0;
                        self->replyAt_ += n;
                        self->replyMoved(self->written_);
                        self->writeSlice(false);
                      });
  }

  // The header block goes first, held back (MSG_MORE) to leave in the same segment as the
  // body's start; the body follows with sendfile(2) from the executable.
  void sendHeadThenFile() {
    ssize_t n;
    do {
      n = ::send(socket().native_handle(), head_.data(), head_.size(), MSG_MORE | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(head_.size())) {
      written_ += head_.size();
      replyMoved(written_);
      return sendFile();
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return onWrite(beast::error_code(errno, asio::error::get_system_category()));
    }
    // The socket buffer is full (the client is not reading): finish the header when it has
    // room, then the body.
    size_t sent = n > 0 ? static_cast<size_t>(n) : 0;
    asio::async_write(stream_, asio::buffer(head_.data() + sent, head_.size() - sent),
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->onWrite(ec);
                        self->written_ += self->head_.size();
                        self->replyMoved(self->written_);
                        self->sendFile();
                      });
  }

  void sendFile() {
    size_t before = written_;
    int err = detail::sendFromImage(socket().native_handle(), fileOffset_, fileLeft_, written_);
    if (err != 0) return onWrite(beast::error_code(err, asio::error::get_system_category()));
    if (fileLeft_ == 0) return onWrite({});
    // The socket is full: the rest when it has room.
    if (written_ != before) replyMoved(written_);
    pending_ = std::min(kReplySlice, fileLeft_);
    armReply();
    socket().async_wait(tcp::socket::wait_write,
                        [self = this->shared_from_this()](beast::error_code ec) {
                          if (ec) return self->onWrite(ec);
                          self->sendFile();
                        });
  }

  void releaseForwarded() {
    if (forwarded_.empty()) return;
    server_.admission.giveForwarded(forwarded_);
    forwarded_.clear();
  }

  // The bytes of the reply the client has taken: those handed to the socket less those
  // still in its send queue (not yet acknowledged by the client).
  size_t takenByClient() {
    // Nothing handed over yet (every reply's first arming): no need to ask the kernel.
    if (written_ == 0) return 0;
    int queued = 0;
    if (::ioctl(socket().native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
    return written_ > static_cast<size_t>(queued) ? written_ - static_cast<size_t>(queued) : 0;
  }

  // ---- streamed replies (http/stream.hpp) ----
  // While a stream is open the connection reads nothing: it waits for the socket to turn
  // readable, which for a client of a stream means it has gone (it sends nothing more), and
  // writes what the writer queues, one buffer at a time.
  void startStream() {
    auto source = std::move(response_.stream);
    response_ = Response();
    armStreamWrite(head_.size());
    asio::async_write(stream_, asio::buffer(head_),
                      [self = this->shared_from_this(), source = std::move(source)](
                          beast::error_code ec, std::size_t) mutable {
                        self->disarm();
                        if (ec) return self->close();
                        self->openStream(std::move(source));
                      });
  }

  void openStream(std::shared_ptr<StreamSource> source) {
    source_ = std::move(source);
    writer_ = std::make_shared<StreamConn>(this->weak_from_this());
    // A shutdown closes it as it closes a connection waiting for a request.
    idle_ = true;
    source_->Opened(writer_);
    watchPeer();
  }

  void watchPeer() {
    socket().async_wait(tcp::socket::wait_read,
                        [self = this->shared_from_this()](beast::error_code ec) {
                          if (!self->writer_ || self->writer_->Ended()) return;
                          if (!ec && !kTls) {
                            // Bytes sent anyway are dropped; only the end of input counts.
                            std::array<char, 512> discard;
                            ssize_t n = ::recv(self->socket().native_handle(), discard.data(),
                                               discard.size(), MSG_DONTWAIT);
                            if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) {
                              return self->watchPeer();
                            }
                          }
                          self->endStream(StreamEnd::kAbort);
                        });
  }

  void streamSend(std::string bytes) {
    if (!writer_ || writer_->Ended() || streamClosing_) return;
    streamQueued_ += bytes.size();
    if (streamQueued_ > kStreamBacklog) return endStream(StreamEnd::kAbort);
    streamOut_.push_back(std::move(bytes));
    if (!streamWriting_) streamNext();
  }

  void streamNext() {
    if (!writer_ || writer_->Ended()) return;
    if (streamOut_.empty()) {
      if (streamClosing_) return endStream(StreamEnd::kGraceful);
      if (source_) source_->Drained();
      return;
    }
    streamWriting_ = true;
    armStreamWrite(streamOut_.front().size());
    asio::async_write(stream_, asio::buffer(streamOut_.front()),
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        self->streamWriting_ = false;
                        self->pending_ = 0;
                        self->disarm();
                        self->streamQueued_ -= self->streamOut_.front().size();
                        self->streamOut_.pop_front();
                        if (ec) return self->endStream(StreamEnd::kAbort);
                        self->streamNext();
                      });
  }

  enum class StreamEnd { kGraceful, kAbort };
  void endStream(StreamEnd how) {
    if (!writer_ || writer_->Ended()) return;
    writer_->markEnded();
    idle_ = false;
    if (auto source = std::move(source_)) source->Ended();
    // A write still in flight completes (aborted) before its buffer goes with the session.
    if (how == StreamEnd::kGraceful) return close();
    closeNow();
  }

  // One write of a stream: taken within the grace time and what the minimum rate allows for
  // its size, counted from now (a stream is long-lived: only the write in flight is timed).
  void armStreamWrite(size_t bytes) {
    replyStart_ = Clock::now();
    written_ = 0;
    pending_ = bytes;
    armReply();
  }

  // A reply must be taken at the minimum rate on average once the grace time has passed,
  // counted in what the client has read: by now, the bytes taken plus the write in flight
  // (its part already in the socket is not known) must reach what the rate asks.
  Clock::time_point replyDeadline() {
    const auto& o = server_.options;
    auto earned = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(takenByClient() + pending_) / static_cast<double>(o.minTransferRate)));
    return replyStart_ + o.transferGrace + earned;
  }

  void armReply() {
    if (server_.options.minTransferRate == 0) return disarm();
    armAt(replyDeadline());
  }

  // The deadline passed (seen by the sweeper): a reply whose client has read on since it
  // was armed gets the time its reading earned; anything else closes.
  void onDeadline() {
    if (replying_ && server_.options.minTransferRate > 0) {
      auto next = replyDeadline();
      if (next > Clock::now()) return armAt(next);
      return cutOff();
    }
    closeNow();
  }

  void onWrite(beast::error_code ec) {
    disarm();
    replying_ = false;
    replyEnded();
    replyParts_ = {};
    if (sharedPart_) {
      // The last reply using the copy frees it.
      if (sharedPart_.use_count() == 1) server_.released(sharedPart_->capacity());
      sharedPart_.reset();
      freeString(ownTail_);
    }
    server_.released(response_.body.capacity());
    freeString(response_.body);
    response_ = Response();
    if (ec || !keepAlive_) return close();
    read();
  }

  void close() {
    if constexpr (kTls) {
      // close_notify first (not waiting for the client's), then as over plain TCP.
      arm(kLinger);
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
        self->lingerThenClose();
      });
    } else {
      lingerThenClose();
    }
  }

  void lingerThenClose() {
    beast::error_code ec;
    socket().shutdown(tcp::socket::shutdown_send, ec);
    // Read what the client still sends (a body not read, say) until it closes, for a
    // short while: closing with unread bytes resets the connection, and the reset can
    // destroy the reply before the client has read it.
    arm(kLinger);
    drain();
  }

  void drain() {
    thread_local std::array<char, 16384> discard;
    socket().async_read_some(asio::buffer(discard),
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                               if (!ec) return self->drain();
                               self->disarm();
                               beast::error_code ignored;
                               self->socket().close(ignored);
                             });
  }

  static constexpr size_t kFirstRead = 4096;
  // Replies larger than this go out in slices of kReplySlice, through a socket send buffer
  // of kLargeReplySendBuffer (the kernel doubles it): a slice small enough that the rate
  // rule is judged closely, a buffer that still fills a fast link.
  static constexpr size_t kSlicedReply = size_t{256} << 10;
  static constexpr size_t kReplySlice = size_t{16} << 10;
  static constexpr size_t kLargeReplySendBuffer = size_t{256} << 10;
  // Bodies of this size and more are shared (shareLargeBody), but for their last kOwnTail
  // to 2 * kOwnTail bytes.
  static constexpr size_t kSharedReply = size_t{1} << 20;
  static constexpr size_t kOwnTail = 4096;
  static constexpr size_t kBodyRead = size_t{1} << 20;
  static constexpr std::chrono::seconds kLinger{2};
  static constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

  Server::Impl& server_;
  Stream stream_;
  std::string remote_;
  beast::flat_buffer buffer_;
  Request request_;                      // the request being read
  std::optional<RequestParser> parser_;  // reads into request_; alive until the reply
  Response response_;
  std::string head_;      // the reply's header block while it is written
  off_t fileOffset_ = 0;  // the body's remaining part in the executable (sendfile)
  size_t fileLeft_ = 0;
  Clock::time_point bodyStart_{};  // when the body of the request being read began
  bool keepAlive_ = false;
  bool version10_ = false;
  bool idle_ = false;  // waiting for a new request; touched only on the session's thread
  // The reply being written: when it began, its bytes handed to the socket, the bytes of
  // the write in flight, and for a sliced reply its body and the next slice's offset.
  bool replying_ = false;
  Clock::time_point replyStart_{};
  size_t written_ = 0;
  size_t pending_ = 0;
  std::array<std::string_view, 2> replyParts_{};  // a sliced reply's body: one or two parts
  size_t replyPart_ = 0;
  size_t replyAt_ = 0;
  // A large body shared with other replies of the same bytes, and this reply's own end.
  std::shared_ptr<const std::string> sharedPart_;
  std::string ownTail_;
  bool sendBufferBounded_ = false;
  std::string forwarded_;  // the client a trusted proxy named for the request, while counted
  // An open stream's state; touched only on the session's thread.
  std::shared_ptr<StreamSource> source_;
  std::shared_ptr<StreamConn> writer_;
  std::deque<std::string> streamOut_;
  size_t streamQueued_ = 0;
  bool streamWriting_ = false;
  bool streamClosing_ = false;
};

}  // namespace

void Server::Impl::configureSocket(Socket& socket) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (options.tcpKeepAliveSeconds > 0) {
    int fd = socket.native_handle();
    int on = 1, period = options.tcpKeepAliveSeconds;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
  }
  if (options.acceptObserver) options.acceptObserver(socket.native_handle());
}

void Server::Impl::accept(Acceptor& from) {
  asio::io_context& target = *iocs[nextContext++ % iocs.size()];
  from.async_accept(target, [this, &from](beast::error_code ec, Socket s) {
    onAccept(from, ec, std::move(s));
  });
}

void Server::Impl::onAccept(Acceptor& from, beast::error_code ec, Socket socket) {
  if (ec == asio::error::operation_aborted || !from.is_open()) return;
  if (!ec) {
    beast::error_code epEc;
    auto remote = socket.remote_endpoint(epEc);
    std::string remoteText = epEc ? std::string() : endpointText(remote);
    std::string address = epEc ? std::string() : remote.address().to_string();
    configureSocket(socket);
    auto admitted = admission.admit(address, [&]() -> std::shared_ptr<SessionBase> {
      if (ssl) {
        return std::make_shared<Session<TlsStream>>(*this, std::move(remoteText),
                                                     std::move(socket), ssl);
      }
      return std::make_shared<Session<Socket>>(*this, std::move(remoteText), std::move(socket));
    });
    auto& s = admitted.session;
    auto& evicted = admitted.evicted;
    bool stalledReply = admitted.stalledReply;
    if (evicted && stalledReply) {
      evicted->postCutOff();
    } else if (evicted) {
      evicted->postCloseNow();
    }
    if (!s) {
      detail::sendBusy(socket.native_handle());  // closed as `socket` goes
    } else {
      s->run();
    }
  } else if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
    refuseWaiting(from);
  }
  if (!isShuttingDown()) accept(from);
}

// Out of file descriptors: the spare one makes room to accept the waiting connection and
// refuse it, so its client learns at once instead of timing out in the backlog.
void Server::Impl::refuseWaiting(Acceptor& from) {
  if (spareFd >= 0) {
    ::close(spareFd);
    int fd = ::accept4(from.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      detail::sendBusy(fd);
      ::close(fd);
    }
    spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  if (spareFd < 0) {
    // Nothing to make room with: back off briefly instead of spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Once a second: connections past their deadline (idle keep-alive, TLS handshake or
// close) are closed. Deadlines are plain stores on the request path; no timer per request.
void Server::Impl::sweep() {
  sweepTimer.expires_after(std::chrono::seconds(1));
  sweepTimer.async_wait([this](beast::error_code ec) {
    if (ec) return;
    int64_t now = nowTicks();
    auto late = admission.live([now](const SessionBase& s) { return s.expired(now); });
    for (auto& sp : late) sp->postCloseIfExpired();
    late.clear();
    // The allocator keeps what a burst freed for its next use; after a burst it is handed
    // back to the system (glibc's trim walks every arena and returns whole free pages; a
    // few milliseconds, at most once a second).
    if (freedSinceTrim.load(std::memory_order_relaxed) >= kTrimAfter) {
      freedSinceTrim.store(0, std::memory_order_relaxed);
      workers.Submit([] { ::malloc_trim(0); });  // off the I/O thread: it may take a while
    }
    sweep();
  });
}

void Server::Impl::stopThreads() {
  workers.Stop();
  work.clear();
  for (auto& c : iocs) c->stop();
  for (auto& t : threads) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  threads.clear();
}

namespace {
// glibc raises its mmap threshold to the size of each large block freed (up to 32 MiB), and
// its trim threshold with it: after the first large reply, 20 MB buffers come from the
// worker threads' arenas, and what they free stays resident in each arena's heap (a trim
// returns the main arena's top only). With the thresholds fixed, a buffer of 1 MiB or more
// is its own mapping and goes back to the system when freed; smaller ones are trimmed.
void tuneAllocator() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
  });
}
}  // namespace

Server::Server(ServerOptions options, Handler handler)
    : impl_((tuneAllocator(), std::make_unique<Impl>(std::move(options), std::move(handler)))) {}

Server::~Server() {
  Shutdown(std::chrono::steady_clock::now());
  impl_->stopThreads();
}

std::string Server::Listen() {
  auto& o = impl_->options;
  beast::error_code ec;
  tcp::resolver resolver(impl_->ioc);
  auto results = resolver.resolve(o.host, o.port, tcp::resolver::passive, ec);
  std::string what = o.host + ":" + o.port;
  if (ec) return "listen tcp " + what + ": " + ec.message();
  // Prefer IPv4 for a name that resolves to both, as "localhost" does.
  tcp::endpoint ep = results.begin()->endpoint();
  for (const auto& r : results) {
    if (r.endpoint().address().is_v4()) {
      ep = r.endpoint();
      break;
    }
  }
  what = endpointText(ep);
  auto open = [](Acceptor& acc, const tcp::endpoint& at) -> std::string {
    beast::error_code ec;
    std::string what = endpointText(at);
    acc.open(at.protocol(), ec);
    if (ec) return "listen tcp " + what + ": socket: " + ec.message();
    acc.set_option(asio::socket_base::reuse_address(true), ec);
    if (at.address().is_v6()) acc.set_option(asio::ip::v6_only(true), ec);
    acc.bind(at, ec);
    if (ec) {
      std::string msg = ec == asio::error::address_in_use ? "address already in use" : ec.message();
      acc.close();
      return "listen tcp " + what + ": bind: " + msg;
    }
    acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      acc.close();
      return "listen tcp " + what + ": listen: " + ec.message();
    }
    return {};
  };
  if (std::string err = open(impl_->acceptor, ep); !err.empty()) return err;
  // The name's other addresses, on the port the first one got: a client that tries ::1 for
  // "localhost" finds the service there too. One that cannot be bound (IPv6 switched off,
  // the port taken there) is left out; the first address decides success.
  uint16_t port = impl_->acceptor.local_endpoint(ec).port();
  std::vector<asio::ip::address> others;
  for (const auto& r : results) others.push_back(r.endpoint().address());
  // "localhost" is both loopback addresses whatever the hosts file lists.
  if (o.host == "localhost") {
    others.push_back(asio::ip::address_v4::loopback());
    others.push_back(asio::ip::address_v6::loopback());
  }
  std::vector<tcp::endpoint> done{ep};
  for (const auto& address : others) {
    tcp::endpoint other(address, port);
    if (std::find(done.begin(), done.end(), other) != done.end() || other.address() == ep.address()) {
      continue;
    }
    done.push_back(other);
    auto acc = std::make_unique<Acceptor>(impl_->ioc.get_executor());
    if (open(*acc, other).empty()) impl_->moreAcceptors.push_back(std::move(acc));
  }
  return {};
}

uint16_t Server::Port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::Start() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->started) return;
    impl_->started = true;
  }
  for (auto& c : impl_->iocs) impl_->work.push_back(asio::make_work_guard(*c));
  asio::post(impl_->acceptor.get_executor(), [this] {
    impl_->accept(impl_->acceptor);
    for (auto& a : impl_->moreAcceptors) impl_->accept(*a);
    impl_->sweep();
  });
  impl_->threads.reserve(impl_->iocs.size());
  for (auto& c : impl_->iocs) {
    impl_->threads.emplace_back([ctx = c.get()] {
      // Nothing may end an I/O thread: an exception from a completion is logged, and the
      // context goes on with the rest of its work.
      for (;;) {
        try {
          ctx->run();
          return;
        } catch (const std::exception& e) {
          log::Printf("http: uncaught in an I/O thread: {}", e.what());
        } catch (...) {
          log::Println("http: uncaught in an I/O thread");
        }
      }
    });
  }
}

std::string Server::Wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [&] { return impl_->stopped; });
  return "http: Server closed";
}

std::string Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  auto& s = *impl_;
  s.shuttingDown = true;
  std::vector<std::shared_ptr<SessionBase>> live = s.admission.live();
  if (s.started) {
    // The promise is shared: past the deadline this function returns while the posted
    // close may still be queued.
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    asio::post(s.acceptor.get_executor(), [&s, closed] {
      beast::error_code ec;
      s.acceptor.close(ec);
      for (auto& a : s.moreAcceptors) a->close(ec);
      closed->set_value();
    });
    if (!s.threads.empty()) done.wait_until(deadline);
    // Idle connections close now; busy ones close after their reply.
    for (auto& sp : live) sp->postCloseIfIdle();
  } else {
    beast::error_code ec;
    s.acceptor.close(ec);
    for (auto& a : s.moreAcceptors) a->close(ec);
  }
  live.clear();
  bool drained = s.admission.waitEmpty(deadline);
  if (!drained) {
    // Past the deadline: cut what is left so the process can end.
    for (auto& sp : s.admission.live()) sp->postCloseNow();
  }
  std::lock_guard lock(s.mutex);
  s.stopped = true;
  s.changed.notify_all();
  return drained ? std::string() : std::string("context deadline exceeded");
}

}  // namespace tessarine::http
