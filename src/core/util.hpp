// Small helpers shared by every layer: hexadecimal text, the cryptographic random source,
// constant-time comparison and string utilities.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::core {

// Lowercase hexadecimal of `bytes`.
std::string HexEncode(std::string_view bytes);

// Decodes hexadecimal text (either case), or says why not: "encoding/hex: invalid byte:
// U+0067 'g'" (the first bad byte, reported before an odd length) or "encoding/hex: odd
// length hex string".
std::expected<std::string, std::string> HexDecode(std::string_view text);

// `n` bytes from the system's cryptographic random source; throws std::runtime_error when
// the source fails.
std::string RandomBytes(size_t n);

// Equality of two secrets in time independent of where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

std::vector<std::string_view> Split(std::string_view text, char sep);
std::string_view Trim(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string ToLower(std::string_view text);

}  // namespace tessarine::core
