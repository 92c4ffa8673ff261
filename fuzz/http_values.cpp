// The small readers behind a request's values: percent-decoding of paths and query
// components, query strings, the Cookie header and HTTP dates. A date that parses must
// print and parse back to the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/types.hpp"

namespace http = tessarine::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)http::PercentDecode(text);
  std::string plus = http::PercentDecode(text, http::PlusIsSpace::kYes);
  if (plus.size() > text.size()) std::abort();  // decoding never grows the text
  for (const auto& [name, value] : http::ParseQuery(text)) {
    (void)name;
    (void)value;
  }

  http::Request req;
  req.rawQuery = std::string(text);
  req.headers.Add("Cookie", std::string(text));
  (void)req.Query("a");
  (void)req.Cookie("zqv_session");
  (void)req.Cookie("");

  if (auto when = http::ParseHTTPDate(text)) {
    std::string printed = http::FormatHTTPDate(*when);
    auto again = http::ParseHTTPDate(printed);
    if (!again || *again != *when) std::abort();
  }
  return 0;
}
