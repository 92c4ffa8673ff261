// Request and response helpers: headers, cookies, query strings and HTTP dates.
#include "http/types.hpp"

#include <ctime>

#include "core/util.hpp"

namespace tessarine::http {

// Looks up values in header, parameter and cookie lists, and converts between HTTP text and C++
// values. Single-value lookups scan in stored order and take the first match; header names compare
// without regard to case, parameter and cookie names exactly. A query lookup parses the raw query
// afresh through ParseQuery, which decodes with PercentDecode. Header and path parameter lookups
// return views into the stored strings, so a view must not be used once its list changes.
std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : items_) {
    if (core::EqualsIgnoreCase(k, name)) return v;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& [k, v] : items_) {
    if (core::EqualsIgnoreCase(k, name)) return true;
  }
  return false;
}

std::vector<std::string_view> Headers::GetAll(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : items_) {
    if (core::EqualsIgnoreCase(k, name)) out.push_back(v);
  }
  return out;
}

// The new pair goes to the end of the list, not to the place of the one it replaces. Remove must
// run first: it still needs `name`, which Add takes over.
void Headers::Set(std::string name, std::string value) {
  Remove(name);
  Add(std::move(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(items_, [&](const auto& kv) { return core::EqualsIgnoreCase(kv.first, name); });
}

std::string_view Request::Param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return {};
}

std::string Request::Query(std::string_view name) const {
  for (auto& [k, v] : ParseQuery(rawQuery)) {
    // Returns a copy, since the parsed pairs die with the loop.
    if (k == name) return v;
  }
  return {};
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (std::string_view header : headers.GetAll("Cookie")) {
    for (std::string_view part : core::Split(header, ';')) {
      part = core::Trim(part);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      if (part.substr(0, eq) != name) continue;
      std::string_view value = part.substr(eq + 1);
      // The size test keeps a lone quote from counting as both the opening and the closing one:
      // `"abc"` gives abc, `"` stays as it is.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return std::nullopt;
}

std::string FormatCookie(const Cookie& c) {
  std::string out = c.name + "=" + c.value;
  if (!c.path.empty()) out += "; Path=" + c.path;
  if (c.maxAge > 0) out += "; Max-Age=" + std::to_string(c.maxAge);
  if (c.maxAge < 0) out += "; Max-Age=0";
  if (c.httpOnly) out += "; HttpOnly";
  if (c.secure) out += "; Secure";
  // Every cookie of the service: sent with requests from other sites only on top-level
  // navigations, so a page elsewhere cannot have the browser send it with a form post or a
  // script's request.
  out += "; SameSite=Lax";
  return out;
}

std::string PercentDecode(std::string_view text, PlusIsSpace plus) {
  // Most paths have nothing to decode.
  if (text.find('%') == std::string_view::npos &&
      (plus == PlusIsSpace::kNo || text.find('+') == std::string_view::npos)) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An escape needs two characters after the '%'. One cut short, or one HexDecode rejects, is
    // copied through literally. Decoding is a single pass: "%2541" gives "%41", not "A".
    if (c == '%' && i + 2 < text.size()) {
      auto decoded = core::HexDecode(text.substr(i + 1, 2));
      if (decoded) {
        out += *decoded;
        i += 2;
        continue;
      }
    }
    // Only a literal '+' gets here; one decoded from "%2B" was appended above and stays a plus.
    if (c == '+' && plus == PlusIsSpace::kYes) c = ' ';
    out += c;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  if (query.empty()) return out;
  // Splitting comes before decoding, so an encoded '&' or '=' stays part of its value.
  // "a=1&&b&c=x=y" gives (a, 1), (b, empty) and (c, x=y); repeated names are all kept, in order.
  for (std::string_view part : core::Split(query, '&')) {
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string_view k = part.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    out.emplace_back(PercentDecode(k, PlusIsSpace::kYes), PercentDecode(v, PlusIsSpace::kYes));
  }
  return out;
}

std::string FormatHTTPDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view text) {
  std::tm tm{};
  std::string s(text);
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // strptime stops after the last character it matched, so anything left over means trailing text,
  // and the date is refused.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // The clock counts nanoseconds, so it spans only the years 1678 to 2262: a date outside
  // them (a client may send year 1) is no date we can compare, not an overflow.
  using std::chrono::seconds;
  using Clock = std::chrono::system_clock;
  // The casts round toward zero, so both bounds lie within the clock's range: the last is
  // 9223372036 s, 23:47:16 on 11 April 2262. The check must precede from_time_t, whose conversion
  // to the clock's finer unit would overflow.
  constexpr auto kFirst = std::chrono::duration_cast<seconds>(Clock::duration::min()).count();
  constexpr auto kLast = std::chrono::duration_cast<seconds>(Clock::duration::max()).count();
  std::time_t t = timegm(&tm);
  if (t < kFirst || t > kLast) return std::nullopt;
  return Clock::from_time_t(t);
}

std::string_view StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "";
  }
}

}  // namespace tessarine::http
