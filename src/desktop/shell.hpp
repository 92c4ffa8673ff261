// The desktop shell: the tray menu, its commands and the native windows. The process entry
// hands it the main thread at the end of start-up (RunDesktopHook).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/settings.hpp"
#include "desktop/logic.hpp"
#include "desktop/native.hpp"
#include "desktop/toolkit.hpp"

namespace tessarine::db {
class Database;
}

namespace tessarine::desktop {

// What the shell uses of the running service. Built once by the process entry; every member
// lives as long as the process.
struct Shell {
  core::Settings& settings;
  std::shared_ptr<db::Database> db;  // the open database (backups)
  std::string ServiceURL;            // "https://localhost:4443"
  // Blocks until the service accepts connections (or gives up); true when it does.
  std::function<bool()> waitForService;
  // The address the browser opens at launch: the one-time set-up address while the
  // installation has no administrator, else ServiceURL. Empty function: ServiceURL.
  std::function<std::string()> launchAddress;
  // The maker's web site, and the version endpoint (build settings; see README).
  std::string webDomain;
  std::string versionEndpoint;
  std::string versionCAFile;  // certificate authorities for the version endpoint; "" = system's
  // The update check's limits: the connection, and the whole request.
  std::chrono::milliseconds updateConnectTimeout{5000};
  std::chrono::milliseconds updateTimeout{10000};
  // The start-up migration, run on the database after a restore swapped its file.
  std::function<void()> migrate;
  // One day of the backup schedule's clock (TESSARINE_BACKUP_DAY_MS shortens it for tests).
  std::chrono::milliseconds backupDay{24 * 3600 * 1000};
  // AppImage: the embedded icon's largest picture; empty when it could not be decoded.
  Image AppImage;
};

// The shell of this process; set by RunDesktop before anything else runs.
Shell& shell();

// Prepares the process environment for the tray; call before any thread starts. GTK's own
// OpenGL is switched off (GDK_GL=disable, unless set already): the tray draws nothing with
// it, and probing it at start loads the whole OpenGL driver (tens of megabytes with Mesa)
// for nothing (the windows do not use OpenGL either).
void PrepareEnvironment();

// RunDesktopHook: registers the tray's callbacks and runs UIMain on the calling (main) thread.
// Does not return: the process ends from the main loop's end or from the signal task.
[[noreturn]] void RunDesktop(Shell shell);

// Runs the tray item whose command name is `name` (see TrayItems; exact, case-sensitive) and
// returns when it is finished: for a window command, when the window has been closed.
// Unknown names do nothing. Launchers log their own errors.
void RunCommand(const std::string& name);

// Sends SIGTERM to this process: the signal task then shuts the service down gracefully.
void OnExit();

// The product page and the help page on the maker's web site.
std::string ProductPage();
std::string HelpPage();

// The titles of the windows the tray's items open: a click on an item whose window is open
// brings the window with this title forward.
inline constexpr std::string_view kAboutTitle = "About Tessarine";
inline constexpr std::string_view kSetupTitle = "Tessarine Setup";
inline constexpr std::string_view kRootCertsTitle = "Self-signed Root Certificate";
inline constexpr std::string_view kUpdatesTitle = "Check for latest version of Tessarine Desktop";

// ---- windows: each opens its window and runs its loop on the calling task until the window
// is destroyed. A click has nobody to report to: a window that cannot open, or a loop that
// ends in an error, is logged as one line. ----
void LaunchAbout();
// The document windows; opened from a window (`parent`, its NativeId), they go beside it.
void LaunchEULA(unsigned long parent = 0);
void LaunchPrivacyPolicy(unsigned long parent = 0);
void LaunchResource(const std::string& title, const std::string& fileName,
                    unsigned long parent = 0);
void LaunchSetup();
void LaunchBackup();
void LaunchRestore();
// The dialog flows (Back up, Restore…): opens a tiny hidden window titled `title` that anchors
// the flow's dialog, starts `task` on a task of its own after the window's first event, and
// returns once the task has put its one outcome into the queue (or the window was destroyed
// from outside); the window's error is logged.
using DialogTask = void (*)(SaveDialog dialog, std::shared_ptr<OutcomeQueue> results);
void RunBehindHiddenWindow(const std::string& title, DialogTask task);
void LaunchUpdates();
void LaunchRootCertsDownload();

// Scheduled backups: starts the task that takes them (SQLite only; once, from the tray's
// start), and tells it that Setup changed the schedule or the folder.
void StartBackupSchedule();
void WakeBackupSchedule();
// Ends the schedule's task, waiting for a snapshot under way, so that the database can close
// whole (without its -wal) at shutdown; no snapshot is taken afterwards.
void StopBackupSchedule();
// The folder of scheduled snapshots as set (the default when the setting is empty).
std::filesystem::path BackupFolder();

// The text of an embedded file under resources/, or "" when there is none.
std::string ResourceText(const std::string& fileName);

}  // namespace tessarine::desktop
