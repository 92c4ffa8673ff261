// Command-line flags, parsed in the usual single- or double-dash style: "-browser",
// "--browser", "-command=x", "-command x". "-h"/"--help" asks for the usage text.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tessarine::app {

struct Flags {
  bool browser = false;  // "Open Browser"
  std::string command;   // internal use only; non-empty selects command mode
  std::string tempdir;   // internal use only
  std::string fileid;    // internal use only
};

struct FlagParse {
  enum class Status { kOk, kHelp, kError } status = Status::kOk;
  Flags flags;
  std::string error;  // for kError, e.g. "flag provided but not defined: -x"
};

// Parses the arguments after the program name.
FlagParse ParseFlags(std::span<const std::string> args);

// "Usage of <program>:" followed by each flag and its help text.
std::string Usage(std::string_view program);

}  // namespace tessarine::app
