// A request body through the JSON wrapper every body-taking route uses: the cross-origin
// check (the first input line is the Origin header), the content-type check, the body
// decoding and the member readers handlers call. Whatever the bytes, the reply is one of
// the wrapper's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/pipeline.hpp"
#include "core/message.hpp"
#include "core/settings.hpp"

namespace api = tessarine::api;
namespace core = tessarine::core;
namespace http = tessarine::http;

namespace {

const http::Handler& wrapped() {
  static const core::Settings* settings = [] {
    auto* s = new core::Settings();
    s->ProductionMode = true;  // logs refusals only: the handler below refuses nothing
    return s;
  }();
  static const api::Pipeline pipeline(*settings);
  static const http::Handler handler =
      pipeline.ToJSONReqResponse([](http::Request&, const api::Body& body) {
        api::Json out = api::Json::object();
        for (std::string_view key : {"name", "email", "password", "content"}) {
          try {
            out[std::string(key)] = api::RequireString(body, key);
          } catch (const core::ApiError&) {
            // a member missing or of another kind
          }
          try {
            (void)api::OptionalString(body, key);
          } catch (const core::ApiError&) {
          }
        }
        return api::Result::Value(std::move(out));
      }).handler;
  return handler;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t lineEnd = input.find('\n');
  http::Request req;
  req.method = "POST";
  req.path = req.target = "/api/v1/users/login";
  req.host = "localhost:4442";
  req.headers.Add("Host", req.host);
  req.headers.Add("Content-Type", "application/json");
  if (lineEnd != std::string_view::npos) {
    if (lineEnd > 0) req.headers.Add("Origin", std::string(input.substr(0, lineEnd)));
    req.body = std::string(input.substr(lineEnd + 1));
  } else {
    req.body = std::string(input);
  }
  http::Response res;
  wrapped()(req, res);
  if (res.status != 200 && res.status != 400 && res.status != 403 && res.status != 500) {
    std::abort();
  }
  return 0;
}
