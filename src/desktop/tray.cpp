// The tray: its menu, one click queue and worker per item, command dispatch, the browser
// opened once the menu is ready, and the main loop the process ends in.
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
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
#include "desktop/tray_items.hpp"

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
  if (auto set = gTray.SetIcon(EncodePNG(picture, 128)); !set) {
    log::Printf("tray icon: {}", set.error());
  }
}

// Adds `item` to the menu with its click queue and worker. While a window or dialog item's
// launch runs, a click brings its window or dialog forward instead of queueing a second one
// (a greyed-out item could not be clicked, and a person looking for a window hidden behind
// others clicks its item).
void addItem(const TrayItem& item) {
  auto launch = item.launch;
  if (item.kind == ItemKind::kAction) {
    ClickQueue* clicks = makeAction(launch);
    gTray.AddItem(std::string(item.title), std::string(item.tooltip),
                  [clicks] { clicks->Offer(); });
    return;
  }
  // Set on the main thread when a click is taken, cleared by the worker when the launch
  // has finished.
  auto running = std::make_shared<std::atomic<bool>>(false);
  ClickQueue* clicks = makeAction([launch, running] {
    launch();
    running->store(false);
  });
  gTray.AddItem(std::string(item.title), std::string(item.tooltip),
                [clicks, running, kind = item.kind, window = std::string(item.window)] {
                  if (running->load()) {
                    if (kind == ItemKind::kDialog) {
                      PresentSaveDialogs();
                      return;
                    }
                    // A window still closing (ended from outside a moment ago) is not there
                    // to bring forward: the click then waits in the queue and opens the window
                    // again.
                    if (RaiseWindow(window, gtk_get_current_event_time())) return;
                  }
                  if (clicks->Offer()) running->store(true);
                });
}

void onReady() {
  nativeOnReady();
  gTray.SetTooltip(shell().settings.AppName);
  for (const TrayItem& item : TrayItems()) {
    if (item.above == Above::kSeparator) gTray.AddSeparator();
    addItem(item);
  }
  StartBackupSchedule();
  log::Println("tray ready");
  // Every launch shows the web client, once the HTTPS listener accepts; a new installation
  // opens on the form that creates its administrator.
  std::thread([] {
    if (shell().waitForService && !shell().waitForService()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string address = shell().launchAddress ? shell().launchAddress() : "";
    openInBrowser(address.empty() ? shell().ServiceURL : address);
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
    // A display variable naming no usable display (a closed session's leftover) is no reason
    // to refuse service: go on as without a display, until the signal task ends the process.
    const char* name = std::getenv("DISPLAY");
    log::Printf(
        "cannot open the display {} for the tray: running without the tray, serving "
        "until SIGTERM or SIGINT",
        name ? name : "");
    for (;;) ::pause();
  }
  StartMainLoop();
  gTray.Register(onReady, onExit);
  UIMain([] { gTray.Start(); }, [] { gTray.End(); });
}

void RunCommand(const std::string& name) {
  if (const TrayItem* item = ParseCommand(name)) item->launch();
}

void OnExit() {
  // Signalling oneself fails only without the right to, which a process always has.
  if (::kill(::getpid(), SIGTERM) != 0) log::Printf("quit: {}", std::strerror(errno));
}

}  // namespace tessarine::desktop
