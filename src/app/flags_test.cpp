// Command-line flag parsing.
#include "app/flags.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tessarine::app {
namespace {

// Checks the flag parser against a table of argument lists, and the usage text for the strings it
// must contain. Each table row gives the arguments, the status expected and the values the flags
// should then hold. The exact wording of an error is checked once, apart from the table.
TEST(FlagsTest, Table) {
  using S = FlagParse::Status;
  struct Case {
    std::vector<std::string> args;
    S status;
    bool browser;
    std::string command;
    std::string tempdir;
  } cases[] = {
      {{}, S::kOk, false, "", ""},
      {{"-browser"}, S::kOk, true, "", ""},
      {{"--browser"}, S::kOk, true, "", ""},
      {{"-browser=false"}, S::kOk, false, "", ""},
      {{"-command=x"}, S::kOk, false, "x", ""},
      {{"-command", "x", "--tempdir", "/t"}, S::kOk, false, "x", "/t"},
      {{"--command=a=b"}, S::kOk, false, "a=b", ""},
      {{"-h"}, S::kHelp, false, "", ""},
      {{"--help"}, S::kHelp, false, "", ""},
      {{"-bogus"}, S::kError, false, "", ""},
      {{"-command"}, S::kError, false, "", ""},
      {{"-browser=maybe"}, S::kError, false, "", ""},
      {{"---browser"}, S::kError, false, "", ""},
      {{"rest", "-browser"}, S::kOk, false, "", ""},  // flags end at the first non-flag
  };
  for (const auto& c : cases) {
    FlagParse p = ParseFlags(c.args);
    // Names a failing row by its first argument; the row without arguments has no args[0] to read.
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(p.status, c.status) << label;
    // Flag values are compared only after a successful parse, so those written in the help and
    // error rows are not checked.
    if (p.status != S::kOk) continue;
    EXPECT_EQ(p.flags.browser, c.browser) << label;
    EXPECT_EQ(p.flags.command, c.command) << label;
    EXPECT_EQ(p.flags.tempdir, c.tempdir) << label;
  }
  EXPECT_EQ(ParseFlags(std::vector<std::string>{"-x"}).error, "flag provided but not defined: -x");
}

TEST(FlagsTest, UsageListsEveryFlagWithItsHelpText) {
  std::string u = Usage("tessarine-server");
  for (const char* want : {"Usage of tessarine-server:", "-browser", "Open Browser", "-command",
                           "-tempdir", "-fileid", "internal use only"}) {
    EXPECT_NE(u.find(want), std::string::npos) << want;
  }
}

}  // namespace
}  // namespace tessarine::app
