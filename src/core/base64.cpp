/*
 * Converts bytes to Base64 digits and back, six bits per digit, with the alphabet choosing only
 * digits 62 and 63. Encoding takes three bytes at a time and treats the one or two left over
 * separately. Decoding streams digits through a bit accumulator and stops at the first foreign
 * character.
 */
#include "core/base64.hpp"

#include <cstdint>

namespace tessarine::core {

namespace {

const char* digitsOf(Base64Alphabet a) {
  return a == Base64Alphabet::kStandard
             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

int valueOf(char c, Base64Alphabet a) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (a == Base64Alphabet::kStandard ? '+' : '-')) return 62;
  if (c == (a == Base64Alphabet::kStandard ? '/' : '_')) return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes, Base64Alphabet alphabet, bool pad) {
  const char* digits = digitsOf(alphabet);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Going through unsigned char keeps bytes from 0x80 up from sign-extending into the neighbouring
  // bits.
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += digits[v >> s & 63];
  }
  // One byte left gives two digits and "==", two bytes give three digits and "=".
  if (size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = b(i) << 16 | (rest == 2 ? b(i + 1) << 8 : 0);
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    if (rest == 2) out += digits[v >> 6 & 63];
    if (pad) out.append(rest == 2 ? 1 : 2, '=');
  }
  return out;
}

std::optional<std::string> Base64DecodeDigits(std::string_view digits, Base64Alphabet alphabet) {
  std::string out;
  out.reserve(digits.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : digits) {
    int v = valueOf(c, alphabet);
    // "=" has no value either, so padding must be stripped before the call.
    if (v < 0) return std::nullopt;
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    // For "TQ", 19 and 16 make 1232 in 12 bits; shifting right by 4 yields 77, "M", and the last
    // four bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xff));
    }
  }
  return out;
}

}  // namespace tessarine::core
