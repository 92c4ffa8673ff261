// The HTTP/1.1 server (plain or TLS). Keep-alive, header and body limits, graceful shutdown.
//
// Handlers that may block (database, password hashing) run on a pool of worker threads, so
// they never stall other connections; requests marked as never blocking (in-memory client
// files) are answered on the I/O threads directly. No networking library types appear in
// this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/types.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace tessarine::http {

struct ServerOptions {
  std::string host = "localhost";  // a name or an address; the first address found is used
  std::string port = "4442";
  size_t headerLimit = 1 << 20;   // bytes of request line and headers; beyond: 431 (a single
                                  // field name or value: 64 KiB)
  size_t bodyLimit = 256u << 20;  // bytes of any request body; beyond: 413
  // Decides, from a request's head, how its body is taken (a route's own limit, or not read
  // at all). Called on an I/O thread for requests that carry a body; must not block. Empty:
  // every body is read, up to bodyLimit.
  std::function<BodyRule(const Request&)> bodyRule;
  // Bytes of request bodies held at once over all connections, charged as the bytes arrive
  // (a declared length reserves nothing); a body that no longer fits is refused with 503.
  size_t bodyBudget = size_t{512} << 20;
  // Of bodyBudget, what bodies of requests not signed in may hold at once, so that anonymous
  // clients cannot crowd out the saves of signed-in ones.
  size_t anonymousBodyBudget = size_t{32} << 20;
  // True for a request that carries a valid session, decided from its head; called on an
  // I/O thread for requests with a body, must not block. Empty: no request is told apart
  // (every body is charged to the whole budget only).
  std::function<bool(const Request&)> signedIn;
  // Decoded bytes per encoded byte that a compressed request body may reach before it is
  // refused (handed to handlers as Request::maxInflateRatio; 0: no bound).
  size_t maxInflateRatio = 200;
  // The slowest transfer kept: a request body, and a reply the client takes, must move at
  // an average of at least `minTransferRate` bytes a second once `transferGrace` has
  // passed (a body: since its head was read; a reply: since its writing began). A slower
  // connection is closed. 0: no minimum (bodies still end after idleTimeout).
  size_t minTransferRate = 1024;
  std::chrono::seconds transferGrace{10};
  // Open connections served at once; a connection beyond is answered 503 and closed at once.
  // 0: as many as the open-files limit allows, less a reserve for the rest of the process.
  size_t maxConnections = 0;
  // Open connections from one client address (the socket's peer) at once. At the cap, an
  // idle connection of that address (waiting for its next request, or for a TLS handshake
  // that has not begun) is closed to make room; when none is, the slowest of its replies
  // whose client has taken nothing for a second is cut off (reset); when none is either,
  // 503 and closed at once.
  // 0: half of the connections served at once, at most 256.
  size_t maxConnectionsPerAddress = 0;
  // The client a request names through a trusted proxy ("" for any other request); called
  // with the head. A connection whose peer is such a proxy is not capped as one client:
  // each request it carries counts against the cap of the client it names, while it is
  // read and answered (beyond: 503). Empty: no peer is a proxy.
  std::function<std::string(const Request&)> forwardedClient;
  // Whether a peer address is a trusted proxy (exempt from the per-address cap).
  std::function<bool(const std::string&)> trustedPeer;
  std::chrono::seconds idleTimeout{120};      // keep-alive connection waiting for a request
  std::chrono::seconds headerTimeout{30};     // a request's head, from its first byte
  // TLS: a connection that has not finished its handshake by then is closed, so that
  // connections that never start one cannot hold the address's slots.
  std::chrono::seconds handshakeTimeout{5};
  // Threads doing network I/O (0: one per core). Requests that never block are answered
  // on them directly.
  int ioThreads = 0;
  // Threads running handlers that may block (database, password hashing): up to this many
  // such requests run at once without stalling any other connection.
  int workerThreads = 64;
  // True for requests whose handler may block; empty means every request may.
  std::function<bool(const Request&)> mayBlock;
  // TCP keep-alive period set on every accepted socket; 0 leaves the system default.
  int tcpKeepAliveSeconds = 0;
  // When set the server speaks HTTPS with this context. The server takes one reference
  // (SSL_CTX_up_ref is not called: ownership of the caller's reference passes to it).
  SSL_CTX* tlsContext = nullptr;
  // Called with every accepted socket's descriptor after it is configured (tests inspect
  // the socket options through it). Runs on a server thread.
  std::function<void(int)> acceptObserver;
};

class Server {
 public:
  Server(ServerOptions options, Handler handler);
  ~Server();  // shuts down at once if still running, then joins every thread
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Resolves, binds and listens. Returns "" or the error, e.g.
  // "listen tcp 127.0.0.1:4442: bind: address already in use".
  std::string Listen();
  // The bound port (after Listen).
  uint16_t Port() const;

  // Starts accepting and serving on background threads; returns at once.
  void Start();
  // Blocks until serving has ended (after Shutdown). Returns "http: Server closed".
  std::string Wait();

  // Graceful shutdown: stops accepting, closes idle keep-alive connections, lets requests in
  // flight finish until `deadline`. Returns "" or "context deadline exceeded". Safe to call
  // from any thread, more than once.
  std::string Shutdown(std::chrono::steady_clock::time_point deadline);

  struct Impl;  // opaque; public only so the implementation's sessions can name it

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessarine::http
