// The tray: its menu, one click queue and worker per item, command dispatch, the browser
// opened once the menu is ready, and the main loop the process ends in.
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "core/log.hpp"
#include "core/open_url.hpp"
#include "desktop/app_image.hpp"
#include "desktop/logic.hpp"
#include "desktop/native.hpp"
#include "desktop/shell.hpp"

namespace tessarine::desktop {

namespace {

std::optional<Shell> gShell;  // written once by RunDesktop before any other task exists
Tray gTray;

void openInBrowser(const std::string& url) {
  core::OpenURL(url);  // failures of the opener are ignored
}

// nativeOnReady: the tray icon from the embedded icon file.
void nativeOnReady() {
  std::string_view icns = EmbeddedIcon();
  if (icns.empty()) log::Fatal("open icons/app.icns: file does not exist");
  Image picture = DecodeICNS(icns);
  if (picture.empty()) return;  // an undecodable icon leaves the default one
  if (std::string err = gTray.SetIcon(EncodePNG(picture, 128)); !err.empty()) {
    log::Printf("tray icon: {}", err);
  }
}

struct MenuRow {
  const char* title;
  const char* tooltip;
  const char* command;  // for window items; nullptr for the others
};

// The five window items: greyed out while their command runs.
void addWindowItem(const MenuRow& row) {
  // The id is known only after AddItem; the action reads it once it runs.
  auto id = std::make_shared<Tray::ItemId>(0);
  std::string command = row.command;
  ClickQueue* clicks = makeAction([id, command] {
    gTray.SetDisabled(*id, true);
    RunCommand(command);
    gTray.SetDisabled(*id, false);
  });
  *id = gTray.AddItem(row.title, row.tooltip, [clicks] { clicks->Offer(); });
}

void addActionItem(const char* title, const char* tooltip, std::function<void()> action) {
  ClickQueue* clicks = makeAction(std::move(action));
  gTray.AddItem(title, tooltip, [clicks] { clicks->Offer(); });
}

void onReady() {
  nativeOnReady();
  gTray.SetTooltip(shell().settings.AppName);
  addActionItem("Open App", "Show app in the browser", [] { openInBrowser(shell().ServiceURL); });
  addWindowItem({"Back up", "Take a backup of Tessarine database", "backup"});
  gTray.AddSeparator();
  addWindowItem({"Setup", "Setup Google OAuth Client ID", "setup"});
  addWindowItem({"Root Certificate", "Download self-signed root certificate", "root-certs"});
  gTray.AddSeparator();
  addWindowItem({"About Tessarine", "", "about"});
  addWindowItem({"Check for updates", "", "updates"});
  addActionItem("Help", "Show Tessarine help in the browser", [] { RunCommand("help"); });
  addActionItem("Quit", "", [] { OnExit(); });
  log::Println("tray ready");
  // Every launch shows the web client, once the HTTPS listener accepts.
  std::thread([] {
    if (shell().waitForService && !shell().waitForService()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    openInBrowser(shell().ServiceURL);
  }).detach();
}

void onExit() { OnExit(); }

// UIMain: the GUI toolkit's main loop between the tray's start and end steps, then the end of
// the process.
[[noreturn]] void UIMain(const std::function<void()>& start, const std::function<void()>& end) {
  if (start) start();
  gtk_main();
  if (end) end();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

Shell& shell() { return *gShell; }

std::string ProductPage() { return shell().webDomain + "/products/tessarine"; }

std::string HelpPage() {
  return shell().webDomain + "/products/tessarine?utm_source=tessarine-desktop-help";
}

void PrepareEnvironment() { setenv("GDK_GL", "disable", 0); }

void RunDesktop(Shell s) {
  gShell.emplace(std::move(s));
  if (!gtk_init_check(nullptr, nullptr)) {
    log::Fatal("cannot open the display for the tray");
  }
  StartMainLoop();
  gTray.Register(onReady, onExit);
  UIMain([] { gTray.Start(); }, [] { gTray.End(); });
}

void RunCommand(const std::string& name) {
  switch (ParseCommand(name)) {
    case Command::kHelp:
      openInBrowser(HelpPage());
      break;
    case Command::kQuit:
      OnExit();
      break;
    case Command::kAbout:
      LaunchAbout();
      break;
    case Command::kSetup:
      LaunchSetup();
      break;
    case Command::kBackup:
      LaunchBackup();
      break;
    case Command::kUpdates:
      LaunchUpdates();
      break;
    case Command::kRootCerts:
      LaunchRootCertsDownload();
      break;
    case Command::kNone:
      break;
  }
}

std::string OnExit() {
  if (::kill(::getpid(), SIGTERM) != 0) return std::strerror(errno);
  return {};
}

}  // namespace tessarine::desktop
