// The whole-number rule of numeric settings.
#include "core/settings_parse.hpp"

#include <fmt/format.h>

#include <charconv>


namespace tessarine::core {

// The digits are checked apart from from_chars, which would also take a leading minus. With a
// range of 0 to 65535, "0080" passes as 80, "80x" fails on the digits, and twenty nines overflow
// int64_t and fail through ec.
std::optional<std::string> WholeSettingError(std::string_view name, std::string_view text,
                                             int64_t min, int64_t max) {
  int64_t value = 0;
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (digits && ec == std::errc() && end == text.data() + text.size() && value >= min &&
      value <= max) {
    return std::nullopt;
  }
  return fmt::format("{}: \"{}\" is not a whole number from {} to {}", name, text, min, max);
}

}  // namespace tessarine::core
