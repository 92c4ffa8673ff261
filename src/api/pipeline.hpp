// The response pipeline: turns handlers that return a value and/or an error into HTTP
// handlers. Applies the cross-origin check, decodes JSON bodies, times the handler, issues a
// fresh CSRF cookie and writes either the envelope {"data","_debug"} or the bare Message.
//
// Status rule: an error without a value is answered with the status its refusal kind
// declares (core/refusal_kinds.hpp: 401 login required, 403 CSRF failure, 413, 415, 429 and
// 503 for the kinds that say so, 400 for the others); an error with a value, and a success,
// 200. The pipeline's own refusals before a handler runs: 403 (origin), 400 (content type),
// 500 (undecodable body). Handlers refuse by returning an error or by throwing
// core::ApiError. A db::DbError is answered by its kind (503 database_unavailable for an
// outage, a refusal in the service's words otherwise), any other core::Error as the
// internal refusal: in both, what failed goes to the log only. Any other exception escapes
// to the recoverer (500).
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/message.hpp"
#include "core/settings.hpp"
#include "http/types.hpp"

namespace tessarine::api {

using Json = nlohmann::ordered_json;

// What a handler returns. An absent value is omitted from the envelope; a present null is
// written as "data": null.
struct Result {
  std::optional<Json> value;
  std::optional<core::Message> error;
  // Already encoded JSON text written as "data" as it is (then escaped like every reply),
  // in place of `value`: for documents that must reach the client exactly as stored and
  // are too large to rebuild as a tree (workbook content). The parts, one after another,
  // make valid JSON and are cut outside its strings: a large stored document rides as a part of its own, moved in, and is
  // copied once, into the reply.
  std::optional<std::vector<std::string>> encoded;

  static Result Value(Json v) {
    Result r;
    r.value = std::move(v);
    return r;
  }
  static Result Encoded(std::string json) {
    Result r;
    r.encoded.emplace();
    r.encoded->push_back(std::move(json));
    return r;
  }
  static Result Encoded(std::vector<std::string> parts) {
    Result r;
    r.encoded = std::move(parts);
    return r;
  }
  static Result Error(core::Message m) {
    Result r;
    r.error = std::move(m);
    return r;
  }
  static Result Empty() { return Result{}; }
};

// The decoded JSON request body: always an object.
using Body = nlohmann::json;

using JSONHandler = std::function<Result(http::Request&)>;
using JSONHandlerW = std::function<Result(http::Response&, http::Request&)>;
using JSONReqHandler = std::function<Result(http::Request&, const Body&)>;
using JSONReqHandlerW = std::function<Result(http::Response&, http::Request&, const Body&)>;

// A handler behind a guard, with the guard's test of a request's head: false when the guard
// refuses the request whatever its body holds (no valid session, no CSRF header, too low a
// role). The server then does not read the body.
template <class H>
struct Guarded {
  H handler;
  std::function<bool(const http::Request&)> admits;
};

class Pipeline {
 public:
  // The "csrf_token" value for a request's reply: bound to its session when it has one.
  using CSRFTokenSource = std::function<std::string(const http::Request&)>;

  // `csrfTokens` empty: every reply gets a fresh random token (bound to nothing).
  explicit Pipeline(const core::Settings& settings, CSRFTokenSource csrfTokens = {})
      : settings_(settings), csrfTokens_(std::move(csrfTokens)) {}

  // Each returns the route's endpoint: the handler, the default body limit and, for a guarded
  // handler, the guard's test of the head. A body-taking wrapper lets the guard refuse before
  // the body is decoded.
  http::Endpoint ToJSONResponse(JSONHandler h) const;
  http::Endpoint ToJSONResponse(Guarded<JSONHandler> h) const;
  http::Endpoint ToJSONResponseW(JSONHandlerW h) const;
  http::Endpoint ToJSONReqResponse(JSONReqHandler h) const;
  http::Endpoint ToJSONReqResponse(Guarded<JSONReqHandler> h) const;
  http::Endpoint ToJSONReqResponseW(JSONReqHandlerW h) const;
  http::Endpoint ToJSONReqResponseW(Guarded<JSONReqHandlerW> h) const;

  // Writes the reply for a handler's outcome (see the status rule above); a 503 carries
  // "Retry-After".
  void process(http::Response& res, const http::Request& req, const Result& result,
               int64_t ht) const;

  // The cross-origin check; on false the 403 reply has been written.
  bool checkCORS(http::Response& res, const http::Request& req) const;

  // Times `call` (returning a Result) and writes its outcome with `process`; a refusal it
  // throws is written as its Message. Defined in the implementation file only.
  template <class Call>
  void run(http::Request& req, http::Response& res, Call&& call) const;

  // Called on every login-required (401) reply after it is written: the identity layer
  // expires there a session cookie that is no longer any good. Set before serving.
  void OnLoginRequired(std::function<void(const http::Request&, http::Response&)> f) {
    onLoginRequired_ = std::move(f);
  }

 private:
  std::function<void(const http::Request&, http::Response&)> onLoginRequired_;

  const core::Settings& settings_;
  CSRFTokenSource csrfTokens_;
};

// Sets the "csrf_token" cookie `token` (Path=/; Max-Age=600; Secure; SameSite=Lax).
void WriteCSRFToken(http::Response& res, const std::string& token);
// True when `res` sets the "csrf_token" cookie already.
bool HasCSRFCookie(const http::Response& res);
// Sets a fresh "csrf_token" cookie (32 random bytes as hex; Path=/; Max-Age=600; Secure).
// Returns false, setting nothing, when the random source fails.
bool WriteCSRFToken(http::Response& res);

// Double-submit check: the first "csrf_token" cookie is non-empty and equals the
// "X-CSRF-TOKEN" header (compared in constant time).
bool ValidateRequestCSRF(const http::Request& req);

// Whole milliseconds, rounded down, plus one.
int64_t DurationMS(std::chrono::nanoseconds d);

// JSON text with <, >, & written \u003c, \u003e, \u0026 and U+2028/U+2029 as \u2028/\u2029.
std::string EncodeJSON(const Json& value);
// The same escaping applied to already encoded JSON text; text with nothing to escape is
// left as it is (no copy).
void EscapeEncodedJSON(std::string& text);
// Appends encoded JSON text to `out`, escaped the same way.
void AppendEscapedJSON(std::string& out, std::string_view json);

// Reads a required member of a request body, refusing with InvalidInput naming the member
// when it is missing or of another kind.
std::string RequireString(const Body& body, std::string_view key);
std::optional<std::string> OptionalString(const Body& body, std::string_view key);

}  // namespace tessarine::api
