// Response wrappers, process, the cross-origin check and the CSRF token.
#include "api/pipeline.hpp"

#include "core/log.hpp"
#include "core/metrics.hpp"
#include "db/db.hpp"
#include "core/util.hpp"
#include "http/content_coding.hpp"
#include "http/middleware.hpp"

namespace tessarine::api {

namespace {

constexpr std::string_view kCSRFCookie = "csrf_token";

// The pipeline's own refusals, written before any handler runs and not as a Message: their
// statuses. A handler's refusal is a Message, answered with the status its kind declares
// (core/refusal_kinds.hpp).
enum class PlainRefusal {
  kOrigin,       // cross-origin check: empty body
  kNotJSON,      // content type of a body route: "DEVERROR:content type is not json"
  kUndecodable,  // body of a body route: "Error decoding json"
};

int statusOf(PlainRefusal r) {
  switch (r) {
    case PlainRefusal::kOrigin:
      return 403;
    case PlainRefusal::kNotJSON:
      return 400;
    case PlainRefusal::kUndecodable:
      return 500;
  }
  return 500;
}

// Seconds a client is asked to wait before trying again after an outage.
constexpr std::string_view kRetryAfterSeconds = "5";

// A JSON reply of at least this many bytes is sent gzip-compressed to a client that accepts
// gzip; below it the saving is a few hundred bytes at most and not worth the time.
constexpr size_t kGzipMinBytes = 4096;
// zlib's level for replies: level 1 is several times faster than the default and JSON loses
// little (bench/json_gzip_bench.cpp measures the cost per byte and the ratio of each level).
constexpr int kGzipLevel = 1;

// Compresses a finished JSON reply when it is large and the client accepts gzip. Every reply
// that could be compressed says "Vary: Accept-Encoding"; otherwise the reply is untouched.
// A client on this machine (its address after the trusted-proxy rule is loopback; the desktop
// product's browser) gets the reply as it is: there the bytes cost nothing to move, while
// compressing 10 MB takes the service about 230 ms and inflating it takes the browser more.
void gzipIfAccepted(http::Response& res, const http::Request& req) {
  if (res.body.size() < kGzipMinBytes) return;
  res.headers.Set("Vary", "Accept-Encoding");
  if (http::IsLoopback(req.remoteAddr)) return;
  std::string_view accept = req.headers.Get("Accept-Encoding");
  if (accept.empty() || http::ChooseCoding(accept, true, false) != http::Coding::kGzip) return;
  res.body = http::GzipCompress(res.body, kGzipLevel);
  res.headers.Set("Content-Encoding", "gzip");
}

void plainText(http::Response& res, PlainRefusal refusal, std::string body) {
  res.status = statusOf(refusal);
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.body = std::move(body);
}

// The host part ("host:port") of an origin URL, or nullopt when it does not parse.
std::optional<std::string> originHost(std::string_view origin) {
  for (char c : origin) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') return std::nullopt;
  }
  size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) {
    // No authority (e.g. "null"): parses, with an empty host.
    if (origin.find(':') == 0) return std::nullopt;  // missing scheme
    return std::string();
  }
  std::string_view s = origin.substr(0, scheme);
  if (s.empty()) return std::nullopt;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 &&
               (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  std::string_view rest = origin.substr(scheme + 3);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  // A port must be digits.
  size_t colon = host.rfind(':');
  size_t bracket = host.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    for (char c : host.substr(colon + 1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  if (host.find('%') != std::string_view::npos) return std::nullopt;
  return std::string(host);
}

// "host:port" -> "host"; "[::1]:80" -> "::1".
std::string hostnameOf(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    size_t end = host.find(']');
    return std::string(host.substr(1, end == std::string_view::npos ? host.size() - 1 : end - 1));
  }
  size_t colon = host.find(':');
  return std::string(host.substr(0, colon));
}

bool isNil(const std::optional<Json>& v) { return !v || v->is_null(); }

}  // namespace

int64_t DurationMS(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count() + 1;
}

namespace {

// The first byte at or after `p` that may need escaping: '<', '>', '&', or 0xE2, the first
// byte of U+2028 and U+2029. Replies carry documents of tens of megabytes, most of them with
// nothing to escape: blocks of 64 bytes are tested whole, a loop the compiler turns into
// vector instructions.
const char* nextSpecial(const char* p, const char* end) {
  while (end - p >= 64) {
    unsigned char any = 0;
    for (int k = 0; k < 64; ++k) {
      auto c = static_cast<unsigned char>(p[k]);
      any |= static_cast<unsigned char>((c == '<') | (c == '>') | (c == '&') | (c == 0xE2));
    }
    if (any != 0) break;
    p += 64;
  }
  for (; p < end; ++p) {
    if (*p == '<' || *p == '>' || *p == '&' || *p == '\xe2') return p;
  }
  return end;
}

// The escape for the special byte at `p`, and how many bytes it replaces; nullptr when the
// byte stands for itself (0xE2 starting another character).
const char* escapeAt(const char* p, const char* end, size_t& length) {
  length = 1;
  switch (*p) {
    case '<':
      return "\\u003c";
    case '>':
      return "\\u003e";
    case '&':
      return "\\u0026";
    default:
      if (end - p >= 3 && p[1] == '\x80' && (p[2] == '\xa8' || p[2] == '\xa9')) {
        length = 3;
        return p[2] == '\xa8' ? "\\u2028" : "\\u2029";
      }
      return nullptr;
  }
}

}  // namespace

void AppendEscapedJSON(std::string& out, std::string_view json) {
  const char* p = json.data();
  const char* end = p + json.size();
  const char* copied = p;
  for (p = nextSpecial(p, end); p < end; p = nextSpecial(p, end)) {
    size_t length;
    const char* escape = escapeAt(p, end, length);
    if (escape != nullptr) {
      out.append(copied, p);
      out += escape;
      copied = p + length;
    }
    p += length;
  }
  out.append(copied, end);
}

void EscapeEncodedJSON(std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* p = nextSpecial(begin, end); p < end; p = nextSpecial(p + 1, end)) {
    size_t length;
    if (escapeAt(p, end, length) == nullptr) continue;
    // The first byte to change: copy what precedes it, escape the rest.
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    out.append(begin, p);
    AppendEscapedJSON(out, std::string_view(p, static_cast<size_t>(end - p)));
    text = std::move(out);
    return;
  }
}

std::string EncodeJSON(const Json& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  EscapeEncodedJSON(text);
  return text;
}

bool WriteCSRFToken(http::Response& res) {
  std::string token;
  try {
    token = core::HexEncode(core::RandomBytes(32));
  } catch (const std::exception&) {
    return false;
  }
  WriteCSRFToken(res, token);
  return true;
}

void WriteCSRFToken(http::Response& res, const std::string& token) {
  res.SetCookie(http::Cookie{std::string(kCSRFCookie), token, "/", 600, false, true});
}

bool HasCSRFCookie(const http::Response& res) {
  for (std::string_view value : res.headers.GetAll("Set-Cookie")) {
    if (value.starts_with(kCSRFCookie) && value.substr(kCSRFCookie.size()).starts_with('=')) {
      return true;
    }
  }
  return false;
}

bool ValidateRequestCSRF(const http::Request& req) {
  auto cookie = req.Cookie(kCSRFCookie);
  if (!cookie || cookie->empty()) return false;
  return core::ConstantTimeEquals(req.headers.Get("X-CSRF-TOKEN"), *cookie);
}

bool Pipeline::checkCORS(http::Response& res, const http::Request& req) const {
  std::string_view origin = req.headers.Get("Origin");
  if (origin.empty()) return true;
  auto host = originHost(origin);
  if (!host) {
    log::AppLogger::Info("error", {{"error", fmt::format("parse \"{}\": invalid origin", origin)}});
    res.status = statusOf(PlainRefusal::kOrigin);
    return false;
  }
  if (*host == req.host) return true;
  std::string name = hostnameOf(*host);
  if (!settings_.ProductionMode && name == req.host) return true;
  if (req.host.starts_with("localhost") && name == req.host) return true;
  res.status = statusOf(PlainRefusal::kOrigin);
  log::AppLogger::Info("cors check", {{"origin", origin}, {"host", req.host}});
  return false;
}

void Pipeline::process(http::Response& res, const http::Request& req, const Result& result,
                       int64_t ht) const {
  // A handler that set the token itself (a log-in, for its new session) keeps it: one
  // cookie per reply.
  if (!HasCSRFCookie(res)) {
    if (csrfTokens_) {
      WriteCSRFToken(res, csrfTokens_(req));
    } else {
      WriteCSRFToken(res);
    }
  }
  bool hasError = result.error.has_value();
  bool logAsError = hasError && !result.error->Is(core::Refusal::kCSRF);
  if (!settings_.ProductionMode || logAsError) {
    if (logAsError) {
      log::AppLogger::Error("handler error",
                            {{"uri", req.path}, {"time", ht}, {"error", result.error->Msg}});
    } else {
      log::AppLogger::Info("handler info", {{"uri", req.path}, {"time", ht}});
    }
    log::AppLogger::Flush();
  }
  res.headers.Set("Content-Type", "application/json");
  if (!hasError && (result.encoded || result.value)) {
    // Spliced, not parsed: <, > and & occur only inside strings of valid JSON, so escaping
    // the whole text as it is copied into the envelope is the same as escaping each string.
    std::string dumped;
    if (!result.encoded) {
      dumped = result.value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    size_t size = dumped.size();
    if (result.encoded) {
      for (const auto& part : *result.encoded) size += part.size();
    }
    std::string text;
    text.reserve(size + 64);
    text = R"({"data":)";
    // The envelope's own text has nothing to escape.
    if (result.encoded) {
      for (const auto& part : *result.encoded) AppendEscapedJSON(text, part);
    } else {
      AppendEscapedJSON(text, dumped);
    }
    text += R"(,"_debug":{"ht":)";
    text += std::to_string(ht);
    text += "}}\n";
    res.status = 200;
    res.body = std::move(text);
    gzipIfAccepted(res, req);
    return;
  }
  Json body;
  if (hasError) {
    // A refusal that comes with a value is written as 200.
    const core::Message& msg = *result.error;
    res.status = isNil(result.value) && !result.encoded ? core::KindOf(msg.Kind).status : 200;
    if (res.status == 503) res.headers.Set("Retry-After", std::string(kRetryAfterSeconds));
    body = core::ToJSON(msg);
  } else {
    // Neither a value nor encoded text (those were spliced above): the envelope alone.
    res.status = 200;
    body = Json{{"_debug", Json{{"ht", ht}}}};
  }
  res.body = EncodeJSON(body);
  res.body += '\n';
  gzipIfAccepted(res, req);
}

namespace {

// The refusal of a database failure that may be the caller's doing, in the service's own
// words: the database's text names tables, columns and values, and goes to the log only.
core::Message refusalOfDatabase(const http::Request& req, const db::DbError& e) {
  if (e.IsNotFound()) return core::Refuse(core::Refusal::kRecordNotFound);
  log::AppLogger::Warn("database refused a value", {{"uri", req.path},
                                                    {"cause", std::string(e.KindName())},
                                                    {"code", e.code()},
                                                    {"error", std::string(e.what())}});
  if (e.IsDuplicateKey()) {
    return core::Refuse(core::Refusal::kDuplicateRecord);
  }
  return core::Refuse(core::Refusal::kInvalidValue);
}

}  // namespace

template <class Call>
void Pipeline::run(http::Request& req, http::Response& res, Call&& call) const {
  auto start = std::chrono::steady_clock::now();
  Result result;
  try {
    result = call();
  } catch (const core::ApiError& e) {
    result = Result::Error(e.message());
  } catch (const db::DbError& e) {
    if (e.IsUnavailable()) {
      static auto& unavailable = core::metrics::Registry::Default().Counter(
          "tessarine_http_unavailable_total", "Replies with status 503, by cause.", {"cause"});
      unavailable.Inc({"database_" + std::string(e.KindName())});
      // What failed goes to the log; the caller learns only that it was not their doing.
      log::AppLogger::Error("database unavailable", {{"uri", req.path},
                                                     {"cause", std::string(e.KindName())},
                                                     {"code", e.code()},
                                                     {"error", std::string(e.what())}});
      result = Result::Error(core::Refuse(core::Refusal::kDatabaseUnavailable));
    } else {
      result = Result::Error(refusalOfDatabase(req, e));
    }
  } catch (const core::Error& e) {
    // A failure of a lower layer that is no refusal (a damaged stored value, a library that
    // failed): its text names the service's insides, so it goes to the log and the caller
    // reads the declared text.
    log::AppLogger::Error("internal error", {{"uri", req.path}, {"error", std::string(e.what())}});
    result = Result::Error(core::Refuse(core::Refusal::kInternal));
  }
  int64_t ht = DurationMS(std::chrono::steady_clock::now() - start);
  process(res, req, result, ht);
  if (res.status == 401 && onLoginRequired_) onLoginRequired_(req, res);
}

http::Endpoint Pipeline::ToJSONResponse(JSONHandler h) const {
  return [this, h = std::move(h)](http::Request& req, http::Response& res) {
    if (!checkCORS(res, req)) return;
    run(req, res, [&] { return h(req); });
  };
}

http::Endpoint Pipeline::ToJSONResponse(Guarded<JSONHandler> h) const {
  http::Endpoint e = ToJSONResponse(std::move(h.handler));
  e.admits = std::move(h.admits);
  return e;
}

http::Endpoint Pipeline::ToJSONResponseW(JSONHandlerW h) const {
  return [this, h = std::move(h)](http::Request& req, http::Response& res) {
    if (!checkCORS(res, req)) return;
    run(req, res, [&] { return h(res, req); });
  };
}

namespace {
// Content type and body checks of the body-taking wrappers; on failure the plain-text reply
// is written and nullopt returned.
std::optional<Body> decodeBody(const http::Request& req, http::Response& res) {
  if (!req.headers.Get("Content-Type").starts_with("application/json")) {
    plainText(res, PlainRefusal::kNotJSON, "DEVERROR:content type is not json\n");
    return std::nullopt;
  }
  // Only the first JSON value is read; anything after it is ignored.
  Body body;
  try {
    auto begin = req.body.data();
    auto end = begin + req.body.size();
    body = Body::parse(begin, end, nullptr, true, false);
  } catch (const nlohmann::json::exception&) {
    // A second value after the first is not an error: decode only the first.
    try {
      std::istringstream in(req.body);
      in >> body;
    } catch (const nlohmann::json::exception&) {
      plainText(res, PlainRefusal::kUndecodable, "Error decoding json\n");
      return std::nullopt;
    }
  }
  if (!body.is_object()) {
    plainText(res, PlainRefusal::kUndecodable, "Error decoding json\n");
    return std::nullopt;
  }
  return body;
}

// The body-taking wrapper around `call(body)`. When `admits` refuses the head, the body was
// not read: the handler's guard is given an empty object and answers its refusal.
template <class Call>
http::Endpoint withBody(const Pipeline& p, std::function<bool(const http::Request&)> admits,
                        Call call) {
  http::Endpoint e = [&p, admits, call = std::move(call)](http::Request& req, http::Response& res) {
    if (!p.checkCORS(res, req)) return;
    if (admits && !admits(req)) {
      p.run(req, res, [&] { return call(req, res, Body::object()); });
      return;
    }
    auto body = decodeBody(req, res);
    if (!body) return;
    p.run(req, res, [&] { return call(req, res, *body); });
  };
  e.admits = std::move(admits);
  return e;
}
}  // namespace

http::Endpoint Pipeline::ToJSONReqResponse(JSONReqHandler h) const {
  return ToJSONReqResponse(Guarded<JSONReqHandler>{std::move(h), nullptr});
}

http::Endpoint Pipeline::ToJSONReqResponse(Guarded<JSONReqHandler> h) const {
  return withBody(*this, std::move(h.admits),
                  [h = std::move(h.handler)](http::Request& req, http::Response&,
                                             const Body& body) { return h(req, body); });
}

http::Endpoint Pipeline::ToJSONReqResponseW(JSONReqHandlerW h) const {
  return ToJSONReqResponseW(Guarded<JSONReqHandlerW>{std::move(h), nullptr});
}

http::Endpoint Pipeline::ToJSONReqResponseW(Guarded<JSONReqHandlerW> h) const {
  return withBody(*this, std::move(h.admits),
                  [h = std::move(h.handler)](http::Request& req, http::Response& res,
                                             const Body& body) { return h(res, req, body); });
}

std::string RequireString(const Body& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) throw core::ApiError(core::InvalidInput(key));
  return it->get<std::string>();
}

std::optional<std::string> OptionalString(const Body& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw core::ApiError(core::InvalidInput(key));
  return it->get<std::string>();
}

}  // namespace tessarine::api
