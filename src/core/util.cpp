// Hexadecimal, random bytes and string helpers.
#include "core/util.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <stdexcept>

namespace tessarine::core {

// Converts bytes to and from hexadecimal, draws random bytes, and compares, splits and trims text
// byte by byte. HexDecode checks every character with hexValue before it decodes any, so its
// second loop needs no error path. Split and Trim return views into the caller's text, which must
// outlive them. Letter case is folded for A to Z only, whatever the locale.
std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Without the cast, a byte above 0x7f could be negative and index outside the digits. 0xaf
    // gives 10 and 15, so "af".
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0xf];
  }
  return out;
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::expected<std::string, std::string> HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  // Invalid characters are reported before an odd length, as the position of the first
  // bad byte is the more useful message.
  for (size_t i = 0; i < text.size(); ++i) {
    if (hexValue(text[i]) < 0) {
      // Unsigned, so that a byte such as 0xe9 prints as U+00E9 and not as a sign-extended number.
      auto c = static_cast<unsigned char>(text[i]);
      return std::unexpected(
          fmt::format("encoding/hex: invalid byte: U+{:04X} '{}'", c,
                      c >= 0x20 && c < 0x7f ? std::string(1, text[i]) : std::string("?")));
    }
  }
  if (text.size() % 2 != 0) {
    return std::unexpected(std::string("encoding/hex: odd length hex string"));
  }
  for (size_t i = 0; i < text.size(); i += 2) {
    // The length is even here, so i + 1 is in range. "4a" gives 4 << 4 | 10 = 74, the letter J.
    out.push_back(static_cast<char>(hexValue(text[i]) << 4 | hexValue(text[i + 1])));
  }
  return out;
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  // The length is passed as an int, so `n` must fit one. Only a return of 1 means the bytes were
  // filled.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("random source failed");
  }
  return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same count from both sides, so the sizes must match first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    // After a final separator `start` equals the size, where substr is still valid and gives the
    // last, empty part.
    start = pos + 1;
  }
}

std::string_view Trim(std::string_view text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  // Text of blanks alone ends here; going on would call substr with npos, which throws.
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tessarine::core
