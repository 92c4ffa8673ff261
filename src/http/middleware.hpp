// The middleware every request passes, in this order: request identifier, real client
// address, access log line on the plain logger, recoverer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/types.hpp"

namespace tessarine::http {

// The addresses of the reverse proxies whose forwarding headers are believed: single IPv4 or
// IPv6 addresses and networks ("10.0.0.0/8", "::1", "fd00::/8"). Empty: none is.
class TrustedProxies {
 public:
  TrustedProxies() = default;
  // Parses a list separated by commas or blanks; throws std::invalid_argument naming the
  // first entry that is not an address or network.
  static TrustedProxies Parse(std::string_view list);
  // Whether `address` (an IP address, optionally "ip:port" or "[ipv6]:port") is one of them.
  bool Contains(std::string_view address) const;
  bool Empty() const { return nets_.empty(); }

 private:
  struct Net {
    int family;                 // AF_INET or AF_INET6
    unsigned char bytes[16]{};  // the network's address
    int prefix;                 // leading bits that must match
  };
  std::vector<Net> nets_;
};

// Whether `address` ("ip", "ip:port", "[ipv6]:port") is a loopback address: 127.0.0.0/8,
// ::1, or an IPv4 loopback address mapped into IPv6.
bool IsLoopback(std::string_view address);

// Gives each request an identifier: the incoming "X-Request-Id" when the connection comes
// from one of `trusted` and the value is 1 to 128 visible ASCII characters, else
// "<host>/<random>-<counter>" (a client cannot make its requests pass for others' in the
// logs). The identifier is the reply's "X-Request-Id" header, and every log entry written
// while the request runs on its thread carries it (log::RequestIdScope).
Middleware RequestID(TrustedProxies trusted = {});
// When the connection comes from one of `trusted`, takes the client's address and scheme from
// the forwarding headers the proxy wrote: the address is the last entry of "X-Forwarded-For"
// that is not itself a trusted proxy (the entries before it are whatever the client sent),
// else "X-Real-IP", else "True-Client-IP"; the scheme is "X-Forwarded-Proto" ("http" or
// "https"). From any other peer the headers are ignored: the socket's address and the
// listener's `scheme` stand. Cookies the reply sets keep their Secure flag only when the
// scheme found is "https" (`Response::secureCookies`). The address chosen is the thread's
// core::CurrentClientAddress while the request runs.
Middleware RealIP(TrustedProxies trusted, std::string_view scheme = "http");

// The client a request names when its connection comes from one of `trusted` (the rule of
// RealIP); "" when the peer is not trusted or names no one.
std::string ForwardedClient(const TrustedProxies& trusted, const Request& req);
// One line per request on the plain logger: id, method, full URL, protocol, client address,
// status, bytes written and duration. The value of a "credential" query parameter is
// written as "***". Requests for the paths in `unlogged` (a load balancer's health polls)
// are not logged.
Middleware AccessLog(std::vector<std::string> unlogged = {});
// Counts every request into the process's metrics (core/metrics.hpp): requests by route
// pattern, method and status class, their latency by route pattern, the requests in flight
// and the body bytes in and out. A request no route answered counts as route "unmatched",
// so that scanners' paths cannot grow the label set.
Middleware RequestMetrics();
// Turns an exception escaping a handler into status 500 with an empty body; the exception
// and the stack are logged. The service keeps running.
Middleware Recoverer();

}  // namespace tessarine::http
