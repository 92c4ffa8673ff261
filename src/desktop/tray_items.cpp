// The tray menu's table and the command parser over it.
#include "desktop/tray_items.hpp"

#include <array>

#include "core/open_url.hpp"
#include "desktop/shell.hpp"

namespace tessarine::desktop {

namespace {

// Failures of the browser opener are ignored, and the launchers log their own errors: a
// click has nobody to report to.
constexpr std::array kItems{
    TrayItem{.title = "Open App",
             .tooltip = "Show app in the browser",
             .launch = [] { core::OpenURL(shell().ServiceURL); }},
    TrayItem{.name = "backup",
             .title = "Back up",
             .tooltip = "Take a backup of Tessarine database",
             .launch = [] { LaunchBackup(); },
             .kind = ItemKind::kDialog},
    TrayItem{.name = "restore",
             .title = "Restore\u2026",
             .tooltip = "Restore Tessarine database from a snapshot",
             .launch = [] { LaunchRestore(); },
             .kind = ItemKind::kDialog},
    TrayItem{.name = "setup",
             .title = "Setup",
             .tooltip = "Setup Google OAuth Client ID",
             .launch = [] { LaunchSetup(); },
             .kind = ItemKind::kWindow,
             .window = kSetupTitle,
             .above = Above::kSeparator},
    TrayItem{.name = "root-certs",
             .title = "Root Certificate",
             .tooltip = "Download self-signed root certificate",
             .launch = [] { LaunchRootCertsDownload(); },
             .kind = ItemKind::kWindow,
             .window = kRootCertsTitle},
    TrayItem{.name = "about",
             .title = "About Tessarine",
             .launch = [] { LaunchAbout(); },
             .kind = ItemKind::kWindow,
             .window = kAboutTitle,
             .above = Above::kSeparator},
    TrayItem{.name = "updates",
             .title = "Check for updates",
             .launch = [] { LaunchUpdates(); },
             .kind = ItemKind::kWindow,
             .window = kUpdatesTitle},
    TrayItem{.name = "help",
             .title = "Help",
             .tooltip = "Show Tessarine help in the browser",
             .launch = [] { core::OpenURL(HelpPage()); }},
    TrayItem{.name = "quit", .title = "Quit", .launch = [] { OnExit(); }},
};

}  // namespace

// The span views the static table itself, so a row seen here and one returned by ParseCommand
// share one address. onReady adds the rows to the menu in this order, placing a row's separator
// before the row, so moving a row moves its menu item.
std::span<const TrayItem> TrayItems() { return kItems; }

const TrayItem* ParseCommand(std::string_view name) {
  // The "Open App" row sets no name, so its name is empty too. Without this test an empty command
  // would match that row, and RunCommand would open the browser instead of doing nothing.
  if (name.empty()) return nullptr;
  // Rows are taken by reference because the address of the match is returned; a copy would die
  // with its loop pass. The first match wins, so a second row with the same name could not be
  // reached by command.
  for (const TrayItem& item : kItems) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

}  // namespace tessarine::desktop
