// Cases: the command parser over the tray's table (exact names only, each name back to its
// own row); the menu as the table lays it out (titles, tooltips, separators, kinds).
#include "desktop/tray_items.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tessarine::desktop {
namespace {

TEST(ParseCommand, ExactNamesOnly) {
  struct Case {
    const char* name;
    const char* want;  // the title of the item found; nullptr for none
  } cases[] = {
      {"help", "Help"},
      {"quit", "Quit"},
      {"about", "About Tessarine"},
      {"setup", "Setup"},
      {"backup", "Back up"},
      {"restore", "Restore\u2026"},
      {"Restore", nullptr},
      {"updates", "Check for updates"},
      {"root-certs", "Root Certificate"},
      {"Help", nullptr},
      {"QUIT", nullptr},
      {"About", nullptr},
      {"Root-Certs", nullptr},
      {"root_certs", nullptr},
      {" about", nullptr},
      {"about ", nullptr},
      {"", nullptr},
      {"update", nullptr},
      {"open", nullptr},
      {"Open App", nullptr},
  };
  for (const Case& c : cases) {
    const TrayItem* item = ParseCommand(c.name);
    if (c.want == nullptr) {
      EXPECT_EQ(item, nullptr) << '"' << c.name << '"';
    } else {
      ASSERT_NE(item, nullptr) << '"' << c.name << '"';
      EXPECT_EQ(item->title, c.want) << '"' << c.name << '"';
    }
  }
}

// Every command name parses back to its own row, which is in the menu exactly once, and every
// row can be launched; a window item names the window it brings forward.
TEST(TrayItems, EachNameParsesBackToItsOneRow) {
  std::map<std::string, int> names, titles;
  size_t commands = 0;  // the rows that have a command name
  for (const TrayItem& item : TrayItems()) {
    SCOPED_TRACE(std::string(item.title));
    EXPECT_FALSE(item.title.empty());
    EXPECT_NE(item.launch, nullptr);
    EXPECT_EQ(item.kind == ItemKind::kWindow, !item.window.empty());
    ++titles[std::string(item.title)];
    if (item.name.empty()) continue;
    ++commands;
    ++names[std::string(item.name)];
    EXPECT_EQ(ParseCommand(item.name), &item);
  }
  for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << "command " << name;
  for (const auto& [title, count] : titles) EXPECT_EQ(count, 1) << "title " << title;
  EXPECT_EQ(names.size(), commands);
  EXPECT_GT(commands, 0u);
}

// The menu top to bottom: a separator is written as "--".
TEST(TrayItems, MenuReadsTopToBottom) {
  struct Row {
    std::string title, tooltip, name;
    ItemKind kind;
  };
  std::vector<Row> got;
  for (const TrayItem& item : TrayItems()) {
    if (item.above == Above::kSeparator) got.push_back({"--", "", "", ItemKind::kAction});
    got.push_back(
        {std::string(item.title), std::string(item.tooltip), std::string(item.name), item.kind});
  }
  const std::vector<Row> want = {
      {"Open App", "Show app in the browser", "", ItemKind::kAction},
      {"Back up", "Take a backup of Tessarine database", "backup", ItemKind::kDialog},
      {"Restore\u2026", "Restore Tessarine database from a snapshot", "restore", ItemKind::kDialog},
      {"--", "", "", ItemKind::kAction},
      {"Setup", "Setup Google OAuth Client ID", "setup", ItemKind::kWindow},
      {"Root Certificate", "Download self-signed root certificate", "root-certs",
       ItemKind::kWindow},
      {"--", "", "", ItemKind::kAction},
      {"About Tessarine", "", "about", ItemKind::kWindow},
      {"Check for updates", "", "updates", ItemKind::kWindow},
      {"Help", "Show Tessarine help in the browser", "help", ItemKind::kAction},
      {"Quit", "", "quit", ItemKind::kAction},
  };
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].title, want[i].title) << "row " << i;
    EXPECT_EQ(got[i].tooltip, want[i].tooltip) << "row " << i;
    EXPECT_EQ(got[i].name, want[i].name) << "row " << i;
    EXPECT_EQ(got[i].kind, want[i].kind) << "row " << i;
  }
}

}  // namespace
}  // namespace tessarine::desktop
