// Request identifier, real address, access log and recoverer.
#include "http/middleware.hpp"

#include <arpa/inet.h>
#include <fmt/compile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>

#include "core/log.hpp"
#include "core/request_origin.hpp"
#include "core/util.hpp"

namespace tessarine::http {

namespace {

constexpr size_t kMaxIncomingIdBytes = 128;

// An identifier a proxy may hand on: what a log line or header can carry as it is.
bool usableIncomingId(std::string_view id) {
  if (id.empty() || id.size() > kMaxIncomingIdBytes) return false;
  for (char c : id) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

Middleware RequestID(TrustedProxies trusted) {
  char host[256] = "localhost";
  ::gethostname(host, sizeof host - 1);
  std::string prefix = std::string(host) + "/" + core::HexEncode(core::RandomBytes(5));
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  return [prefix, counter, trusted = std::move(trusted)](Request& req, Response& res,
                                                         const Handler& next) {
    std::string_view incoming = req.headers.Get("X-Request-Id");
    if (usableIncomingId(incoming) && trusted.Contains(req.remoteAddr)) {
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
    log::RequestIdScope scope(req.requestId);
    next(req, res);
    res.headers.Set("X-Request-Id", req.requestId);
  };
}

namespace {

// The address part of "ip", "ip:port", "[ipv6]" or "[ipv6]:port".
std::string_view hostOf(std::string_view address) {
  address = core::Trim(address);
  if (address.starts_with('[')) {
    // In "[::1]:8080" the bracket closes at 4, so three characters from position 1 remain: "::1".
    size_t close = address.find(']');
    return close == std::string_view::npos ? address : address.substr(1, close - 1);
  }
  size_t colon = address.find(':');
  if (colon != std::string_view::npos && address.find(':', colon + 1) == std::string_view::npos) {
    return address.substr(0, colon);  // IPv4 with a port; several colons: a bare IPv6
  }
  return address;
}

// The address as bytes (family AF_INET or AF_INET6), false when it is none. An IPv4 address
// mapped into IPv6 ("::ffff:10.0.0.1") counts as the IPv4 one.
bool parseAddress(std::string_view text, int& family, unsigned char (&bytes)[16]) {
  // inet_pton needs a terminated string, which a view does not promise.
  std::string s(text);
  if (inet_pton(AF_INET, s.c_str(), bytes) == 1) {
    family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, s.c_str(), bytes) == 1) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, mapped, 12) == 0) {
      // Only the first four bytes mean anything after this; the rest still hold the IPv6 form.
      // Callers must look at family before they compare.
      std::memmove(bytes, bytes + 12, 4);
      family = AF_INET;
    } else {
      family = AF_INET6;
    }
    return true;
  }
  return false;
}

}  // namespace

TrustedProxies TrustedProxies::Parse(std::string_view list) {
  TrustedProxies out;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find_first_of(", \t", pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) continue;
    Net net{};
    std::string_view addr = entry;
    int prefix = -1;
    if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
      addr = entry.substr(0, slash);
      std::string_view digits = entry.substr(slash + 1);
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
      // 1000 is above both 32 and 128, so a malformed prefix such as "8x" ends in the same range
      // error as one that is too long.
      if (ec != std::errc() || p != digits.data() + digits.size() || prefix < 0) prefix = 1000;
    }
    if (!parseAddress(addr, net.family, net.bytes)) {
      throw std::invalid_argument("not an address or network: " + std::string(entry));
    }
    // Without a slash the prefix is the full width, a single host. A network in mapped IPv6 form
    // is already IPv4 here, so its prefix is measured against 32.
    int bits = net.family == AF_INET ? 32 : 128;
    if (prefix > bits) throw std::invalid_argument("not an address or network: " + std::string(entry));
    net.prefix = prefix < 0 ? bits : prefix;
    out.nets_.push_back(net);
  }
  return out;
}

bool TrustedProxies::Contains(std::string_view address) const {
  if (nets_.empty()) return false;
  int family = 0;
  unsigned char bytes[16]{};
  if (!parseAddress(hostOf(address), family, bytes)) return false;
  for (const Net& n : nets_) {
    if (n.family != family) continue;
    // Whole bytes are compared first, then the leftover bits. A /20 gives full = 2 and rest = 4,
    // so the mask is 0xf0: a third byte of 0x10 in the network matches 0x1f but not 0x20. A /0
    // compares nothing and matches its whole family.
    int full = n.prefix / 8, rest = n.prefix % 8;
    if (std::memcmp(n.bytes, bytes, full) != 0) continue;
    // For a full-width prefix, full is one past the last address byte, so that byte must not be
    // read.
    if (rest != 0) {
      unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
      if ((n.bytes[full] & mask) != (bytes[full] & mask)) continue;
    }
    return true;
  }
  return false;
}

// Any IPv4 address whose first byte is 127 counts, also in mapped form, but for IPv6 only ::1.
// Names are not resolved, so "localhost" gives false.
bool IsLoopback(std::string_view address) {
  int family = 0;
  unsigned char bytes[16]{};
  if (!parseAddress(hostOf(address), family, bytes)) return false;
  if (family == AF_INET) return bytes[0] == 127;
  static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(bytes, one, 16) == 0;
}

std::string ForwardedClient(const TrustedProxies& trusted, const Request& req) {
  if (!trusted.Contains(req.remoteAddr)) return {};
  std::string_view ip;
  // Walked from the right: each proxy appends the address it was reached from.
  std::string_view fwd = req.headers.Get("X-Forwarded-For");
  while (!fwd.empty()) {
    size_t comma = fwd.rfind(',');
    std::string_view entry =
        core::Trim(comma == std::string_view::npos ? fwd : fwd.substr(comma + 1));
    fwd = comma == std::string_view::npos ? std::string_view() : fwd.substr(0, comma);
    if (entry.empty()) continue;
    ip = entry;
    if (!trusted.Contains(entry)) break;
  }
  if (ip.empty()) ip = core::Trim(req.headers.Get("X-Real-IP"));
  if (ip.empty()) ip = core::Trim(req.headers.Get("True-Client-IP"));
  return std::string(ip);
}

Middleware RealIP(TrustedProxies trusted, std::string_view scheme) {
  return [trusted = std::move(trusted), scheme = std::string(scheme)](
             Request& req, Response& res, const Handler& next) {
    req.scheme = scheme;
    if (trusted.Contains(req.remoteAddr)) {
      if (std::string ip = ForwardedClient(trusted, req); !ip.empty()) req.remoteAddr = ip;
      std::string_view proto = core::Trim(req.headers.Get("X-Forwarded-Proto"));
      if (proto == "https" || proto == "http") req.scheme = std::string(proto);
    }
    res.secureCookies = req.scheme == "https";
    core::RequestOriginScope origin(req.remoteAddr);
    next(req, res);
  };
}

namespace {

constexpr std::string_view kCredentialKey = "credential";
// The authorization code an OpenID provider sends back to the sign-in callback.
constexpr std::string_view kCodeKey = "code";

// `target` with the value of every "credential" query parameter replaced by "***": a Google
// ID token is a bearer credential and must not reach the log; so is the "code" of an OpenID
// Connect callback. The key is compared after
// percent-decoding, as the form parser reads it, so "cred%65ntial=" is caught too.
// Returns false (and leaves `out` alone) when nothing needs replacing.
bool redactCredentials(std::string_view target, std::string& out) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = target.substr(q + 1);
  // Most requests carry neither the key nor an escape: no further work.
  if (query.find(kCredentialKey) == std::string_view::npos &&
      query.find(kCodeKey) == std::string_view::npos && query.find('%') == std::string_view::npos) {
    return false;
  }
  std::string redacted(target.substr(0, q + 1));
  bool changed = false;
  size_t pos = 0;
  while (true) {
    size_t end = query.find('&', pos);
    std::string_view pair = query.substr(pos, end == std::string_view::npos ? end : end - pos);
    size_t eq = pair.find('=');
    std::string key = eq == std::string_view::npos
                          ? std::string()
                          : PercentDecode(pair.substr(0, eq), PlusIsSpace::kYes);
    if (eq != std::string_view::npos && (key == kCredentialKey || key == kCodeKey)) {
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

Middleware AccessLog(std::vector<std::string> unlogged) {
  return [unlogged = std::move(unlogged)](Request& req, Response& res, const Handler& next) {
    for (const auto& path : unlogged) {
      if (req.path == path) {
        next(req, res);
        return;
      }
    }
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
                   req.requestId, req.method, req.scheme, req.host, target, req.proto,
                   req.remoteAddr,
                   res.status, res.BodySize(), static_cast<double>(us) / 1000.0);
    if (log::CurrentFormat() == log::Format::kJSON) {
      log::Println(line, {{"method", req.method},
                          {"scheme", req.scheme},
                          {"host", req.host},
                          {"target", target},
                          {"proto", req.proto},
                          {"remote", req.remoteAddr},
                          {"status", res.status},
                          {"bytes", res.BodySize()},
                          {"duration_ms", static_cast<double>(us) / 1000.0}});
    } else {
      log::Println(line);
    }
  };
}

Middleware Recoverer() {
  return [](Request& req, Response& res, const Handler& next) {
    try {
      next(req, res);
    } catch (const std::exception& e) {
      log::Printf("panic: {}\n{}", e.what(), log::StackTrace(1));
      // Drops whatever the handler had set before it threw, so no half-built headers or body go
      // out with the 500.
      res = Response();
      res.status = 500;
    } catch (...) {
      // Reached for thrown values not derived from std::exception, which have no what() to print.
      log::Printf("panic: unknown exception\n{}", log::StackTrace(1));
      res = Response();
      res.status = 500;
    }
  };
}

}  // namespace tessarine::http
