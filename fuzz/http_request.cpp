// Raw bytes from a client, read as one connection reads them: the HTTP parser with the
// server's own limits, then the request every handler sees, then the look-ups handlers make
// on it (query values, cookies, headers).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/request_parser.hpp"

namespace http = tessarine::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const http::ServerOptions options;  // the limits a listening server uses
  std::string_view wire(reinterpret_cast<const char*>(data), size);
  http::detail::ParsedRequest parsed = http::detail::ParseRequest(wire, options);
  if (parsed.status != 0) {
    if (parsed.status != -1 && parsed.status != 400 && parsed.status != 413 &&
        parsed.status != 431) {
      std::abort();  // no other refusal exists
    }
    return 0;
  }
  http::Request& req = parsed.request;
  if (req.method.empty()) std::abort();
  (void)req.Query("credential");
  (void)req.Query("");
  (void)req.Cookie("zqv_session");
  (void)req.Cookie("csrf_token");
  (void)req.headers.GetAll("Cookie");
  for (const auto& [name, value] : http::ParseQuery(req.rawQuery)) {
    (void)name;
    (void)value;
  }
  return 0;
}
