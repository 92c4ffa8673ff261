// Beast/Asio implementation of the HTTP server. Each I/O thread runs an io_context of its
// own and connections are spread over them, so a connection's reads, writes and in-memory
// replies never hop between threads; handlers that may block run on the worker pool and post
// their reply back to the connection's context.
#include "http/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/log.hpp"

namespace tessarine::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Closes the connection if it is waiting for a new request. Runs on the session's strand.
  // Both post to the session's strand; safe from any thread.
  virtual void postCloseIfIdle() = 0;
  virtual void postCloseNow() = 0;
};

}  // namespace

struct Server::Impl {
  ServerOptions options;
  Handler handler;

  // Declared before the io_context: sessions still queued in it deregister on destruction.
  std::mutex mutex;
  std::condition_variable changed;
  // guarded by mutex:
  std::unordered_map<SessionBase*, std::weak_ptr<SessionBase>> sessions;
  bool shuttingDown = false;
  bool started = false;
  bool stopped = false;

  std::optional<asio::ssl::context> ssl;
  // One context per I/O thread; the first also runs the acceptor. Filled by the constructor.
  std::vector<std::unique_ptr<asio::io_context>> iocs;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  size_t nextContext = 0;  // touched only by the acceptor
  asio::io_context& ioc;
  tcp::acceptor acceptor;
  std::vector<std::thread> threads;
  asio::thread_pool workers;  // handlers that may block

  Impl(ServerOptions o, Handler h)
      : options(std::move(o)),
        handler(std::move(h)),
        iocs(makeContexts(options.ioThreads)),
        ioc(*iocs.front()),
        acceptor(asio::make_strand(ioc)),
        workers(static_cast<size_t>(std::max(1, options.workerThreads))) {
    if (options.tlsContext != nullptr) ssl.emplace(options.tlsContext);
  }

  static std::vector<std::unique_ptr<asio::io_context>> makeContexts(int wanted) {
    int n = wanted > 0 ? wanted
                       : static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    std::vector<std::unique_ptr<asio::io_context>> v;
    for (int i = 0; i < n; ++i) v.push_back(std::make_unique<asio::io_context>(1));
    return v;
  }

  bool isShuttingDown() {
    std::lock_guard lock(mutex);
    return shuttingDown;
  }

  void add(const std::shared_ptr<SessionBase>& s) {
    std::lock_guard lock(mutex);
    sessions.emplace(s.get(), s);
  }
  void remove(SessionBase* s) {
    std::lock_guard lock(mutex);
    sessions.erase(s);
    changed.notify_all();
  }

  void accept();
  void onAccept(beast::error_code ec, tcp::socket socket);
  void configureSocket(tcp::socket& socket);
  void stopThreads();
};

namespace {

template <class Stream>
tcp::socket& lowestSocket(Stream& s) {
  return beast::get_lowest_layer(s).socket();
}

std::string endpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// One connection. Stream is beast::tcp_stream or beast::ssl_stream<beast::tcp_stream>.
template <class Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... Args>
  Session(Server::Impl& server, std::string remote, Args&&... args)
      : server_(server), stream_(std::forward<Args>(args)...), remote_(std::move(remote)) {}

  ~Session() override { server_.remove(this); }

  void run() {
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&Session::start, this->shared_from_this()));
  }

  void postCloseIfIdle() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->idle_) self->closeNow();
    });
  }

  void postCloseNow() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->closeNow(); });
  }

 private:
  void closeNow() {
    beast::error_code ec;
    lowestSocket(stream_).shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(stream_).close();
  }

  void start() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      read();
    } else {
      beast::get_lowest_layer(stream_).expires_after(server_.options.handshakeTimeout);
      stream_.async_handshake(
          asio::ssl::stream_base::server,
          beast::bind_front_handler(&Session::onHandshake, this->shared_from_this()));
    }
  }

  void onHandshake(beast::error_code ec) {
    // A failed handshake concerns this connection only.
    if (ec) return;
    read();
  }

  void read() {
    if (server_.isShuttingDown()) return close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.headerLimit));
    parser_->body_limit(server_.options.bodyLimit);
    idle_ = true;
    beast::get_lowest_layer(stream_).expires_after(server_.options.idleTimeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      beast::bind_front_handler(&Session::onRead, this->shared_from_this()));
  }

  void onRead(beast::error_code ec, std::size_t) {
    idle_ = false;
    if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted ||
        ec == beast::error::timeout || ec == asio::error::eof ||
        ec == asio::error::connection_reset) {
      return close();
    }
    if (ec) {
      int status = 400;
      if (ec == bhttp::error::body_limit) status = 413;
      if (ec == bhttp::error::header_limit) status = 431;
      // A request that cannot be parsed ends its connection after the error reply.
      if (ec == asio::ssl::error::stream_truncated || !lowestSocket(stream_).is_open()) {
        return close();
      }
      return replyError(status);
    }
    beast::get_lowest_layer(stream_).expires_never();
    auto& msg = parser_->get();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    std::string_view target = req.target;
    size_t q = target.find('?');
    req.path = PercentDecode(target.substr(0, q));
    if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
    req.proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    for (const auto& field : msg) {
      req.headers.Add(std::string(field.name_string()), std::string(field.value()));
    }
    req.host = std::string(req.headers.Get("Host"));
    req.body = std::move(msg.body());
    req.remoteAddr = remote_;
    keepAlive_ = msg.keep_alive();
    bool head = req.method == "HEAD";

    if (server_.options.mayBlock && !server_.options.mayBlock(req)) {
      runHandler(req);
      return write(head);
    }
    // The session waits (no read is pending) while a worker runs the handler; the reply is
    // written back on the session's strand.
    auto shared = std::make_shared<Request>(std::move(req));
    asio::post(server_.workers, [self = this->shared_from_this(), shared, head] {
      self->runHandler(*shared);
      asio::post(self->stream_.get_executor(), [self, head] { self->write(head); });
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

  void replyError(int status) {
    keepAlive_ = false;
    response_ = Response();
    response_.status = status;
    response_.headers.Set("Content-Type", "text/plain; charset=utf-8");
    response_.headers.Set("Connection", "close");
    response_.body = std::to_string(status) + " " + std::string(StatusText(status));
    write(false);
  }

  void write(bool headOnly) {
    if (server_.isShuttingDown()) keepAlive_ = false;
    out_.emplace();
    out_->version(11);
    out_->result(static_cast<unsigned>(response_.status));
    for (const auto& [k, v] : response_.headers.Items()) out_->insert(k, v);
    std::string_view body = response_.hasStaticBody ? response_.staticBody
                                                    : std::string_view(response_.body);
    out_->body() = bhttp::span_body<const char>::value_type(body.data(), body.size());
    out_->keep_alive(keepAlive_);
    out_->prepare_payload();
    if (headOnly) out_->body() = {};
    serializer_.emplace(*out_);
    if (headOnly) serializer_->split(true);
    auto self = this->shared_from_this();
    if (headOnly) {
      bhttp::async_write_header(stream_, *serializer_,
                                beast::bind_front_handler(&Session::onWrite, self));
    } else {
      bhttp::async_write(stream_, *serializer_, beast::bind_front_handler(&Session::onWrite, self));
    }
  }

  void onWrite(beast::error_code ec, std::size_t) {
    serializer_.reset();
    out_.reset();
    response_ = Response();
    if (ec || !keepAlive_) return close();
    read();
  }

  void close() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    } else {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(2));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
        beast::get_lowest_layer(self->stream_).close();
      });
    }
  }

  Server::Impl& server_;
  Stream stream_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Response response_;
  std::optional<bhttp::response<bhttp::span_body<const char>>> out_;
  std::optional<bhttp::response_serializer<bhttp::span_body<const char>>> serializer_;
  bool keepAlive_ = false;
  bool idle_ = false;  // waiting for a new request; touched only on the strand
};

}  // namespace

void Server::Impl::configureSocket(tcp::socket& socket) {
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

void Server::Impl::accept() {
  asio::io_context& target = *iocs[nextContext++ % iocs.size()];
  acceptor.async_accept(asio::make_strand(target), [this](beast::error_code ec, tcp::socket s) {
    onAccept(ec, std::move(s));
  });
}

void Server::Impl::onAccept(beast::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
  if (!ec) {
    beast::error_code epEc;
    auto remote = socket.remote_endpoint(epEc);
    std::string remoteText = epEc ? std::string() : endpointText(remote);
    configureSocket(socket);
    if (ssl) {
      auto s = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
          *this, std::move(remoteText), std::move(socket), *ssl);
      add(s);
      s->run();
    } else {
      auto s = std::make_shared<Session<beast::tcp_stream>>(*this, std::move(remoteText),
                                                            std::move(socket));
      add(s);
      s->run();
    }
  } else if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
    // Out of file descriptors: back off briefly instead of spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!isShuttingDown()) accept();
}

void Server::Impl::stopThreads() {
  workers.stop();
  workers.join();
  work.clear();
  for (auto& c : iocs) c->stop();
  for (auto& t : threads) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  threads.clear();
}

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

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
  auto& acc = impl_->acceptor;
  acc.open(ep.protocol(), ec);
  if (ec) return "listen tcp " + what + ": socket: " + ec.message();
  acc.set_option(asio::socket_base::reuse_address(true), ec);
  acc.bind(ep, ec);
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
  asio::post(impl_->acceptor.get_executor(), [this] { impl_->accept(); });
  impl_->threads.reserve(impl_->iocs.size());
  for (auto& c : impl_->iocs) {
    impl_->threads.emplace_back([ctx = c.get()] { ctx->run(); });
  }
}

std::string Server::Wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [&] { return impl_->stopped; });
  return "http: Server closed";
}

std::string Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  auto& s = *impl_;
  std::vector<std::shared_ptr<SessionBase>> live;
  {
    std::lock_guard lock(s.mutex);
    s.shuttingDown = true;
    for (auto& [ptr, weak] : s.sessions) {
      if (auto sp = weak.lock()) live.push_back(std::move(sp));
    }
  }
  if (s.started) {
    // The promise is shared: past the deadline this function returns while the posted
    // close may still be queued.
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    asio::post(s.acceptor.get_executor(), [&s, closed] {
      beast::error_code ec;
      s.acceptor.close(ec);
      closed->set_value();
    });
    if (!s.threads.empty()) done.wait_until(deadline);
    // Idle connections close now; busy ones close after their reply.
    for (auto& sp : live) sp->postCloseIfIdle();
  } else {
    beast::error_code ec;
    s.acceptor.close(ec);
  }
  live.clear();
  std::unique_lock lock(s.mutex);
  bool drained = s.changed.wait_until(lock, deadline, [&] { return s.sessions.empty(); });
  if (!drained) {
    // Past the deadline: cut what is left so the process can end.
    std::vector<std::shared_ptr<SessionBase>> rest;
    for (auto& [ptr, weak] : s.sessions) {
      if (auto sp = weak.lock()) rest.push_back(std::move(sp));
    }
    lock.unlock();
    for (auto& sp : rest) sp->postCloseNow();
    rest.clear();
    lock.lock();
  }
  s.stopped = true;
  s.changed.notify_all();
  return drained ? std::string() : std::string("context deadline exceeded");
}

}  // namespace tessarine::http
