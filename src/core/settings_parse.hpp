// The rule of a whole-number setting (core/settings_table.hpp reads every setting): decimal
// digits only, within the setting's range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine::core {

// Nullopt when `text` is a whole number from `min` to `max` (no sign, spaces or unit), else
// the line start-up ends with:
//   NAME: "value" is not a whole number from MIN to MAX
std::optional<std::string> WholeSettingError(std::string_view name, std::string_view text,
                                             int64_t min, int64_t max);

}  // namespace tessarine::core
