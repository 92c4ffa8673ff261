// The one table of the settings the environment gives the service: each setting's name, kind,
// default, range and the product it applies to, and the one way each is read. A value that
// is not of its setting's kind ends start-up with status 1 and a line naming the variable and
// the value. The README's settings tables are checked against this table by a test.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/settings.hpp"

namespace tessarine::core {

enum class SettingKind {
  kText,    // any text
  kSecret,  // any text, never written to a log (not even in an error line)
  kWhole,   // a whole number from Min to Max: decimal digits only, no sign, space or unit
  kFlag,    // true or false: "true", "false", "1", "0" (any case, spaces around ignored)
  kChoice,  // one of Choices, exactly
};

struct SettingDecl {
  std::string_view Name;
  SettingKind Kind;
  // The value when unset, as the README states it; "" when there is none or it is worked
  // out at start (the library addresses of the build, the connection limits of the host).
  std::string_view Default;
  SettingProduct AppliesTo;
  int64_t Min = 0;  // kWhole
  int64_t Max = 0;
  std::string_view Choices{};  // kChoice: "a|b|c"
};

// Every setting, in the README's order.
std::span<const SettingDecl> SettingsTable();

// The setting named `name`. An undeclared name is a fault of the caller's code:
// std::logic_error (the table's test reads every name the code asks for).
const SettingDecl& SettingOf(std::string_view name);

// Why `text` is not a value of `decl` (nullopt: it is one), as the line start-up ends with:
//   NAME: "value" is not a whole number from MIN to MAX
//   NAME: "value" is neither true nor false
//   NAME: "value" is neither a nor b            (two choices)
//   NAME: "value" is not one of a, b, c         (more)
// A secret's value is not shown.
std::optional<std::string> SettingError(const SettingDecl& decl, std::string_view text);

// Checks every declared setting that `product` reads and `env` sets; the first bad value
// ends the process with status 1 after its line. Run first at start, so that a setting read
// later (the desktop's update check, say) cannot end a running product.
void CheckSettings(const Environment& env, SettingProduct product);

// The readers. Each returns the value `env` sets, else the setting's default; a value that
// is not of the setting's kind ends the process with status 1 after its line.
std::string TextSetting(const Environment& env, std::string_view name);   // kText, kSecret, kChoice
int64_t WholeSetting(const Environment& env, std::string_view name);      // kWhole with a default
bool FlagSetting(const Environment& env, std::string_view name);          // kFlag
// The value when set (for settings whose default is worked out elsewhere, or that fall
// back to another source such as config.json); nullopt when unset.
std::optional<std::string> TextSettingIfSet(const Environment& env, std::string_view name);
std::optional<int64_t> WholeSettingIfSet(const Environment& env, std::string_view name);

}  // namespace tessarine::core
