// The request and response types every handler sees. Plain values: no networking library
// appears here. A response is built in memory and written by the server when the handler
// returns.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/context.hpp"

namespace tessarine::http {

class StreamSource;

// An ordered header list with case-insensitive names.
class Headers {
 public:
  // The first value of `name`, or "" when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string_view> GetAll(std::string_view name) const;
  void Add(std::string name, std::string value) {
    if (items_.empty()) items_.reserve(kTypicalCount);
    items_.emplace_back(std::move(name), std::move(value));
  }
  // Replaces every value of `name` with one.
  void Set(std::string name, std::string value);
  void Remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

 private:
  // Room made at the first header: most lists stay within it, so they grow only once.
  static constexpr size_t kTypicalCount = 8;

  std::vector<std::pair<std::string, std::string>> items_;
};

struct Endpoint;

struct Request {
  std::string method;    // "GET"
  std::string target;    // "/a/b?x=1" as received
  std::string path;      // "/a/b", percent-decoded
  std::string rawQuery;  // "x=1"
  std::string proto = "HTTP/1.1";
  std::string host;  // the Host header
  Headers headers;
  std::string body;
  std::string remoteAddr;  // "ip:port"; replaced by a trusted proxy's forwarding headers
  std::string scheme = "http";  // "https" when a trusted proxy says the client used it
  std::string requestId;
  core::Context ctx;
  std::vector<std::pair<std::string, std::string>> params;  // path parameters
  // Set by the server while the handler runs: charges `n` more bytes held for this request
  // (its body decoded, say) to the server's budget of request bodies; false when it has no
  // room. The bytes go back once the reply is written. Empty: nothing is charged.
  std::function<bool(size_t)> chargeBody;
  // Decoded bytes per encoded byte a compressed body may reach (0: no bound).
  size_t maxInflateRatio = 0;
  // The pattern of the route that answered, mounts included ("/view/api/workbook/{workbookId}");
  // "" until the router dispatched, and when no route matched (404, 405).
  std::string_view route;

  // What the check of the head found, handed to the steps that serve the request, so that
  // each is worked out once per request:
  //  - the route (set by Router::BodyRuleFor, taken by the router's dispatch);
  //  - whatever a layer above keeps (the session its cookie opens to), tagged by its type.
  // Each holds what it was derived from, and is used only while that is unchanged.
  struct RouteFound {
    const void* router = nullptr;
    std::string method, path;
    const Endpoint* endpoint = nullptr;
    std::vector<std::pair<std::string, std::string>> params;
  };
  mutable std::optional<RouteFound> routeFound;
  mutable std::any memo;

  // A path parameter ("teamId"), or "".
  std::string_view Param(std::string_view name) const;
  // The first value of query parameter `name`, percent-decoded, or "".
  std::string Query(std::string_view name) const;
  // The value of the first cookie named `name`, or nullopt.
  std::optional<std::string> Cookie(std::string_view name) const;
};

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  int maxAge = 0;  // seconds; 0 = not sent, negative = "Max-Age=0" (delete now)
  bool httpOnly = false;
  bool secure = false;
};

// "name=value; Path=/; Max-Age=600; HttpOnly; Secure"
std::string FormatCookie(const Cookie& c);

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // The file a static response streams instead of `body` (embedded, static storage).
  std::string_view staticBody;
  bool hasStaticBody = false;
  // Set for a reply whose body is written after the handler returns (http/stream.hpp): the
  // head goes out without a length, `body` is ignored, and the connection carries nothing
  // else afterwards.
  std::shared_ptr<StreamSource> stream;

  // False for a request that reached the service over plain HTTP: browsers that keep the
  // Secure rule on loopback too drop a Secure cookie there, so it is sent without the flag.
  // Set from the request's scheme before any handler runs.
  bool secureCookies = true;

  void SetCookie(Cookie c) {
    c.secure = c.secure && secureCookies;
    headers.Add("Set-Cookie", FormatCookie(c));
  }
  size_t BodySize() const { return hasStaticBody ? staticBody.size() : body.size(); }
};

using Handler = std::function<void(Request&, Response&)>;

// Bytes of request body a route takes unless it asks for more.
inline constexpr size_t kDefaultBodyLimit = size_t{1} << 20;

// How a request's body is taken, decided from its head before any of the body is read.
struct BodyRule {
  size_t limit = kDefaultBodyLimit;  // a larger body is refused (413) without being read
  // False when the request is refused whatever its body holds (no valid session, say): the
  // body is not read, the handler sees an empty one, and the connection closes after the
  // reply.
  bool read = true;
};

// A route's handler with what it asks of a request before its body is read.
struct Endpoint {
  Handler handler;
  size_t bodyLimit = kDefaultBodyLimit;
  // False for a request the handler will refuse whatever its body holds; empty: always true.
  // Sees the head only (the body is empty); must not block.
  std::function<bool(const Request&)> admits;
  // The whole pattern it answers, mounts included; set by the router.
  std::string route;

  template <class F>
  requires std::is_invocable_v<F&, Request&, Response&> Endpoint(F&& f)
      : handler(std::forward<F>(f)) {}  // NOLINT: a plain handler is an endpoint

  Endpoint&& WithBodyLimit(size_t limit) && {
    bodyLimit = limit;
    return std::move(*this);
  }
};
// Middleware calls `next` to pass the request on (or not, to answer itself).
using Middleware = std::function<void(Request&, Response&, const Handler& next)>;

// Percent-decoding of a path or query component; '+' becomes ' ' when `plusAsSpace`.
enum class PlusIsSpace { kNo, kYes };
std::string PercentDecode(std::string_view text, PlusIsSpace plus = PlusIsSpace::kNo);

// Parses "a=1&b=2" (form encoding) into ordered pairs, decoded.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

// HTTP date (RFC 7231 IMF-fixdate) of a time, and back.
std::string FormatHTTPDate(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view text);

std::string_view StatusText(int status);

}  // namespace tessarine::http
