// Flag parsing.
#include "app/flags.hpp"

#include <fmt/format.h>

#include <optional>

namespace tessarine::app {

// Turns the command line into a FlagParse in one pass from left to right, returning early on help
// or on the first error. Each argument is split into a name and an optional value, then handled as
// the boolean flag or copied into the string field its name selects. Values stored before an error
// stay in the result, so the status has to be checked before the flags are used. Usage builds the
// text shown for help and errors.
FlagParse ParseFlags(std::span<const std::string> args) {
  FlagParse r;
  auto fail = [&](std::string e) {
    r.status = FlagParse::Status::kError;
    r.error = std::move(e);
    return r;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // A lone "-" counts as a non-flag too.
    if (a.size() < 2 || a[0] != '-') break;  // first non-flag ends the flags
    if (a == "--") break;
    std::string_view name = a.substr(a[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(fmt::format("bad flag syntax: {}", a));
    std::optional<std::string_view> value;
    // Splits at the first equals sign only: "--command=a=b" gives name "command" and value "a=b".
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      r.status = FlagParse::Status::kHelp;
      return r;
    }
    if (name == "browser") {
      if (!value || *value == "true" || *value == "1" || *value == "t" || *value == "TRUE" ||
          *value == "True" || *value == "T") {
        r.flags.browser = true;
      } else if (*value == "false" || *value == "0" || *value == "f" || *value == "F" ||
                 *value == "FALSE" || *value == "False") {
        r.flags.browser = false;
      } else {
        return fail(fmt::format("invalid boolean value \"{}\" for -browser: parse error", *value));
      }
      continue;
    }
    std::string* target = name == "command"   ? &r.flags.command
                          : name == "tempdir" ? &r.flags.tempdir
                          : name == "fileid"  ? &r.flags.fileid
                                              : nullptr;
    if (target == nullptr) return fail(fmt::format("flag provided but not defined: -{}", name));
    if (!value) {
      if (i + 1 >= args.size()) return fail(fmt::format("flag needs an argument: -{}", name));
      // Takes the next argument as it is, even one starting with a dash: "-command -browser" sets
      // command to "-browser".
      value = args[++i];
    }
    *target = std::string(*value);
  }
  return r;
}

std::string Usage(std::string_view program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -browser\n"
      "    \tOpen Browser\n"
      "  -command string\n"
      "    \tinternal use only\n"
      "  -fileid string\n"
      "    \tinternal use only\n"
      "  -tempdir string\n"
      "    \tinternal use only\n",
      program);
}

}  // namespace tessarine::app
