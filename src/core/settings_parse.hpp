// The one way a numeric setting is read from the environment: a whole number within the
// setting's range, or the end of start-up with a line that names the variable and the value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/settings.hpp"

namespace tessarine::core {

// The value of `name` when it is set (unset or empty: nullopt). A value that is not a whole
// number from `min` to `max` (decimal digits only; no sign, spaces or unit) ends the
// process with status 1 after the plain logger's line
//   NAME: "value" is not a whole number from MIN to MAX
std::optional<int64_t> ParseWholeSetting(const Environment& env, std::string_view name,
                                         int64_t min, int64_t max);

// The same test on a value already read: nullopt when it passes, else the line above.
std::optional<std::string> WholeSettingError(std::string_view name, std::string_view text,
                                             int64_t min, int64_t max);

}  // namespace tessarine::core
