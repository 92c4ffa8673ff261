// Base64 in its two alphabets: the standard one ("+/") and the URL-safe one ("-_").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine::core {

enum class Base64Alphabet { kStandard, kURL };

// The digits of `bytes`, followed by "=" padding to a multiple of four when `pad`.
std::string Base64Encode(std::string_view bytes, Base64Alphabet alphabet, bool pad);

// The bytes of unpadded digits; nullopt when a character is outside the alphabet. Left-over
// bits of a partial last group are dropped; callers check the lengths their format allows.
std::optional<std::string> Base64DecodeDigits(std::string_view digits, Base64Alphabet alphabet);

}  // namespace tessarine::core
