// Trimming, control characters and length limits of typed texts.
#include "domain/fields.hpp"

#include "core/message.hpp"

namespace tessarine::domain {

namespace {

// The code point starting at text[i] and its length in bytes; malformed bytes count as one
// byte each and decode to U+FFFD (the JSON decoder has already refused malformed UTF-8).
char32_t decodeAt(std::string_view text, size_t i, size_t& len) {
  auto b = static_cast<unsigned char>(text[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  len = n;
  return cp;
}

bool isSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = 0;
    if (!isSpace(decodeAt(text, begin, len))) break;
    begin += len;
  }
  // From the end: step back to the first byte of the last character each time.
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t len = 0;
    char32_t c = decodeAt(text, start, len);
    if (start + len != end || !isSpace(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

size_t CharCount(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool HasControlChar(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080-U+009F are encoded 0xC2 0x80-0x9F.
    if (b == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

void CheckLength(std::string_view text, size_t max, std::string_view field) {
  if (CharCount(text) > max) throw core::ApiError(core::InvalidInput(field));
}

std::string TrimmedText(std::string_view text, size_t max, std::string_view field) {
  std::string_view trimmed = TrimSpace(text);
  CheckLength(trimmed, max, field);
  return std::string(trimmed);
}

std::string CleanName(std::string_view text, size_t max, std::string_view field) {
  if (HasControlChar(TrimSpace(text))) throw core::ApiError(core::InvalidInput(field));
  return TrimmedText(text, max, field);
}

}  // namespace tessarine::domain
