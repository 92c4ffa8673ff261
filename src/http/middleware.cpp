// Request identifier, real address, access log and recoverer.
#include "http/middleware.hpp"

#include <fmt/compile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>

#include "core/log.hpp"
#include "core/util.hpp"

namespace tessarine::http {

Middleware RequestID() {
  char host[256] = "localhost";
  ::gethostname(host, sizeof host - 1);
  std::string prefix = std::string(host) + "/" + core::HexEncode(core::RandomBytes(5));
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  return [prefix, counter](Request& req, Response& res, const Handler& next) {
    std::string_view incoming = req.headers.Get("X-Request-Id");
    if (!incoming.empty()) {
      req.requestId = std::string(incoming);
    } else {
      // "<prefix>-000042", built by hand: this runs for every request.
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, ++*counter).ptr;
      size_t n = static_cast<size_t>(end - digits);
      req.requestId.reserve(prefix.size() + 1 + std::max<size_t>(n, 6));
      req.requestId = prefix;
      req.requestId += '-';
      if (n < 6) req.requestId.append(6 - n, '0');
      req.requestId.append(digits, n);
    }
    next(req, res);
  };
}

Middleware RealIP() {
  return [](Request& req, Response& res, const Handler& next) {
    std::string_view ip = req.headers.Get("True-Client-IP");
    if (ip.empty()) ip = req.headers.Get("X-Real-IP");
    if (ip.empty()) {
      std::string_view fwd = req.headers.Get("X-Forwarded-For");
      if (!fwd.empty()) ip = core::Trim(fwd.substr(0, fwd.find(',')));
    }
    if (!ip.empty()) req.remoteAddr = std::string(ip);
    next(req, res);
  };
}

namespace {

constexpr std::string_view kCredentialKey = "credential";

// `target` with the value of every "credential" query parameter replaced by "***": a Google
// ID token is a bearer credential and must not reach the log. The key is compared after
// percent-decoding, as the form parser reads it, so "cred%65ntial=" is caught too.
// Returns false (and leaves `out` alone) when nothing needs replacing.
bool redactCredentials(std::string_view target, std::string& out) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = target.substr(q + 1);
  // Most requests carry neither the key nor an escape: no further work.
  if (query.find(kCredentialKey) == std::string_view::npos &&
      query.find('%') == std::string_view::npos) {
    return false;
  }
  std::string redacted(target.substr(0, q + 1));
  bool changed = false;
  size_t pos = 0;
  while (true) {
    size_t end = query.find('&', pos);
    std::string_view pair = query.substr(pos, end == std::string_view::npos ? end : end - pos);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos &&
        PercentDecode(pair.substr(0, eq), PlusIsSpace::kYes) == kCredentialKey) {
      redacted.append(pair.substr(0, eq + 1));
      redacted += "***";
      changed = true;
    } else {
      redacted.append(pair);
    }
    if (end == std::string_view::npos) break;
    redacted += '&';
    pos = end + 1;
  }
  if (changed) out = std::move(redacted);
  return changed;
}

}  // namespace

Middleware AccessLog(std::string_view scheme) {
  return [scheme = std::string(scheme)](Request& req, Response& res, const Handler& next) {
    auto start = std::chrono::steady_clock::now();
    next(req, res);
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    // One buffer per thread, formatted with a compiled format: this runs for every request.
    thread_local std::string line;
    thread_local std::string redacted;
    std::string_view target = req.target;
    if (redactCredentials(target, redacted)) target = redacted;
    line.clear();
    fmt::format_to(std::back_inserter(line),
                   FMT_COMPILE("[{}] \"{} {}://{}{} {}\" from {} - {} {}B in {:.3f}ms"),
                   req.requestId, req.method, scheme, req.host, target, req.proto, req.remoteAddr,
                   res.status, res.BodySize(), static_cast<double>(us) / 1000.0);
    log::Println(line);
  };
}

Middleware Recoverer() {
  return [](Request& req, Response& res, const Handler& next) {
    try {
      next(req, res);
    } catch (const std::exception& e) {
      log::Printf("panic: {}\n{}", e.what(), log::StackTrace(1));
      res = Response();
      res.status = 500;
    } catch (...) {
      log::Printf("panic: unknown exception\n{}", log::StackTrace(1));
      res = Response();
      res.status = 500;
    }
  };
}

}  // namespace tessarine::http
