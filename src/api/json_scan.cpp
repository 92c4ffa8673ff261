// The one-pass JSON object scan: an explicit stack of open containers instead of recursion,
// so the nesting a document may reach is a number we choose, not the size of a thread's stack.
#include "api/json_scan.hpp"

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstdint>
#include <string>

namespace tessarine::api {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Where a string's plain bytes end: the first '"', '\\' or control character from p, or
// `end`.
const char* stringStop(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes per step, both for the short strings of keys and the long ones of text.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i high = _mm_set1_epi8(static_cast<char>(0xE0));  // zero for bytes below 0x20
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                               _mm_cmpeq_epi8(_mm_and_si128(v, high), _mm_setzero_si128()));
    if (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0) {
      return p + __builtin_ctz(mask);
    }
    p += 16;
  }
#endif
  while (p < end) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++p;
  }
  return p;
}

class Scanner {
 public:
  Scanner(std::string_view text, std::string_view name)
      : p_(text.data()), end_(text.data() + text.size()), name_(name) {}

  ObjectScan Run() {
    ObjectScan out;
    skipSpace();
    if (p_ == end_ || *p_ != '{') {
      out.status = ObjectScan::Status::kNotObject;
      return out;
    }
    if (!value()) {
      // A failure while the member's value was open lies inside it.
      out.status = memberOpen_ ? ObjectScan::Status::kBadMember : ObjectScan::Status::kBadElsewhere;
      return out;
    }
    skipSpace();
    if (p_ != end_) {
      out.status = ObjectScan::Status::kNotObject;
      return out;
    }
    if (memberEnd_ != nullptr) {
      out.found = true;
      out.member = std::string_view(memberStart_, static_cast<size_t>(memberEnd_ - memberStart_));
      if (!simdjson::validate_utf8(out.member.data(), out.member.size())) {
        out.status = ObjectScan::Status::kBadMember;
      }
    }
    return out;
  }

 private:
  enum Kind : uint8_t { kArray, kObject };

  void skipSpace() {
    while (p_ < end_ && isSpace(*p_)) ++p_;
  }

  static bool fail() { return false; }

  // One whole value from p_ (white space before it already skipped), containers included.
  bool value() {
    for (;;) {
      if (p_ == end_) return fail();
      // A new value: a scalar, or the start of a container.
      switch (*p_) {
        case '{':
          if (!open(kObject)) return false;
          ++p_;
          skipSpace();
          if (p_ < end_ && *p_ == '}') {
            ++p_;
            close();
            break;
          }
          if (!key()) return false;
          continue;  // the member's value
        case '[':
          if (!open(kArray)) return false;
          ++p_;
          skipSpace();
          if (p_ < end_ && *p_ == ']') {
            ++p_;
            close();
            break;
          }
          continue;  // the first element
        case '"':
          if (!string()) return false;
          break;
        case 't':
          if (!literal("true")) return false;
          break;
        case 'f':
          if (!literal("false")) return false;
          break;
        case 'n':
          if (!literal("null")) return false;
          break;
        default:
          if (!number()) return false;
          break;
      }
      // A value has ended: close containers until one continues with another value.
      for (;;) {
        valueEnded();
        if (depth_ == 0) return true;
        skipSpace();
        if (p_ == end_) return fail();
        char c = *p_;
        if (stack_[depth_ - 1] == kObject) {
          if (c == '}') {
            ++p_;
            close();
            continue;
          }
          if (c != ',') return fail();
          ++p_;
          skipSpace();
          if (!key()) return false;
        } else {
          if (c == ']') {
            ++p_;
            close();
            continue;
          }
          if (c != ',') return fail();
          ++p_;
          skipSpace();
        }
        break;  // another value follows
      }
    }
  }

  bool open(Kind kind) {
    if (depth_ == kMaxJSONDepth) return fail();
    stack_[depth_++] = kind;
    return true;
  }
  void close() { --depth_; }

  // The value that just ended closes the member being looked for when it was that member's.
  void valueEnded() {
    if (memberOpen_ && depth_ == 1) {
      memberOpen_ = false;
      memberEnd_ = p_;
    }
  }

  // A member's key, its colon and the white space before its value.
  bool key() {
    if (p_ == end_ || *p_ != '"') return fail();
    const char* start = p_ + 1;
    if (!string()) return false;
    std::string_view raw(start, static_cast<size_t>(p_ - 1 - start));
    skipSpace();
    if (p_ == end_ || *p_ != ':') return fail();
    ++p_;
    skipSpace();
    if (depth_ == 1 && memberEnd_ == nullptr && !memberOpen_ && keyIs(raw)) {
      memberOpen_ = true;
      memberStart_ = p_;
    }
    return true;
  }

  // A key's raw text (escapes as written, already checked) against the name looked for.
  bool keyIs(std::string_view raw) const {
    if (raw.find('\\') == std::string_view::npos) return raw == name_;
    std::string decoded;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        decoded += raw[i];
        continue;
      }
      char e = raw[++i];
      switch (e) {
        case 'b':
          decoded += '\b';
          break;
        case 'f':
          decoded += '\f';
          break;
        case 'n':
          decoded += '\n';
          break;
        case 'r':
          decoded += '\r';
          break;
        case 't':
          decoded += '\t';
          break;
        case 'u': {
          unsigned cp = std::stoul(std::string(raw.substr(i + 1, 4)), nullptr, 16);
          i += 4;
          // Names looked for are ASCII: any other code point cannot match.
          if (cp >= 0x80) return false;
          decoded += static_cast<char>(cp);
          break;
        }
        default:
          decoded += e;
          break;  // '"', '\\', '/'
      }
    }
    return decoded == name_;
  }

  // A string from its opening quote; p_ ends past the closing one.
  bool string() {
    ++p_;
    for (;;) {
      p_ = stringStop(p_, end_);
      if (p_ == end_) return fail();
      char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') return fail();  // a control character
      if (end_ - p_ < 2) return fail();
      switch (p_[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          p_ += 2;
          break;
        case 'u':
          if (end_ - p_ < 6 || !isHex(p_[2]) || !isHex(p_[3]) || !isHex(p_[4]) || !isHex(p_[5])) {
            return fail();
          }
          p_ += 6;
          break;
        default:
          return fail();
      }
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return fail();
    }
    p_ += word.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? of any length.
  bool number() {
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !isDigit(*p_)) return fail();
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !isDigit(*p_)) return fail();
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !isDigit(*p_)) return fail();
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    return true;
  }

  const char* p_;
  const char* end_;
  std::string_view name_;
  std::array<Kind, kMaxJSONDepth> stack_{};
  size_t depth_ = 0;
  // The member looked for: open while its value is being read.
  bool memberOpen_ = false;
  const char* memberStart_ = nullptr;
  const char* memberEnd_ = nullptr;
};

}  // namespace

ObjectScan ScanObjectMember(std::string_view text, std::string_view name) {
  return Scanner(text, name).Run();
}

}  // namespace tessarine::api
