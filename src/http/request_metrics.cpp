// The request metrics middleware.
#include <chrono>

#include "core/metrics.hpp"
#include "http/middleware.hpp"

namespace tessarine::http {

namespace {

constexpr std::string_view kClasses[] = {"1xx", "2xx", "3xx", "4xx", "5xx"};

// Dividing by 100 gives the index into kClasses plus one: 404 / 100 - 1 = 3, hence "4xx". The
// range check keeps that index within 0 to 4; a status of 0 or 600 becomes "other".
std::string_view statusClass(int status) {
  if (status >= 100 && status < 600) return kClasses[status / 100 - 1];
  return "other";
}

// The methods HTTP defines; anything else a client sends counts as "other".
std::string_view methodLabel(std::string_view method) {
  // The match is exact and case-sensitive, so "get" counts as "other". Returning `m` hands back a
  // view of a literal, which stays valid after the request is gone.
  for (std::string_view m : {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    if (method == m) return m;
  }
  return "other";
}

}  // namespace

Middleware RequestMetrics() {
  auto& reg = core::metrics::Registry::Default();
  auto& requests = reg.Counter("tessarine_http_requests_total",
                               "HTTP requests answered, by route pattern, method and status class.",
                               {"route", "method", "code"});
  auto& latency = reg.Histogram("tessarine_http_request_duration_seconds",
                                "Time from the request's head to its reply, by route pattern.",
                                {"route"}, core::metrics::LatencyBounds());
  auto& inFlight = reg.Gauge("tessarine_http_requests_in_flight", "Requests being answered.");
  auto& bytesIn = reg.Counter("tessarine_http_request_body_bytes_total",
                              "Request body bytes received.");
  auto& bytesOut = reg.Counter("tessarine_http_response_body_bytes_total",
                               "Response body bytes sent.");
  // The series without labels are looked up once here, not per request. The returned lambda keeps
  // references, so these objects must outlive the middleware.
  core::metrics::Series& flying = inFlight.With({});
  core::metrics::Series& in = bytesIn.With({});
  core::metrics::Series& out = bytesOut.With({});
  return [&requests, &latency, &flying, &in, &out](Request& req, Response& res,
                                                   const Handler& next) {
    auto start = std::chrono::steady_clock::now();
    flying.Add(1);
    // The destructor lowers the gauge even when `next` throws; the counters and the histogram
    // below are then skipped.
    struct Done {
      core::metrics::Series& g;
      ~Done() { g.Add(-1); }
    } done{flying};
    next(req, res);
    // A steady clock keeps the duration from going negative when the system time is adjusted.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string_view route = req.route.empty() ? std::string_view("unmatched") : req.route;
    // Status and body size are read only after `next` returns, once the inner handlers have set
    // them.
    requests.Inc({route, methodLabel(req.method), statusClass(res.status)});
    latency.Observe({route}, seconds);
    in.Add(static_cast<double>(req.body.size()));
    out.Add(static_cast<double>(res.BodySize()));
  };
}

}  // namespace tessarine::http
