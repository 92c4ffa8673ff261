// The backup flow, and the hidden window that anchors the dialog of each dialog flow (Back up,
// Restore…). Backup: a tiny hidden window anchors the save dialog; the chosen file receives an
// online snapshot of the SQLite database, written there and nowhere else. The outcome is shown as a
// desktop notification: a user who believes they hold a backup they do not have loses data.
#include "db/backup.hpp"

#include <ctime>
#include <filesystem>
#include <thread>

#include "core/log.hpp"
#include "db/db.hpp"
#include "desktop/dialog_process.hpp"
#include "desktop/logic.hpp"
#include "desktop/native.hpp"
#include "desktop/shell.hpp"
#include "schema/snapshots.hpp"

namespace tessarine::desktop {

namespace {

// The backup task: one outcome into `results`.
void backupTask(SaveDialog dialog, std::shared_ptr<OutcomeQueue> results) {
  const db::DbConfig& config = shell().db->Config();
  if (!shell().db->Dialect().IsSqliteFile()) {
    core::Message m = BackupNotSupported(config.Type);
    Notify("Backup not taken", m.Msg);
    results->Put(m.Msg);
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  auto chosen = dialog.ChoosePath(ProposedBackupName(local));
  if (!chosen) {
    if (chosen.error() != SaveDialog::kCancelled) Notify("Backup not taken", chosen.error());
    results->Put(chosen.error());
    return;
  }
  // The snapshot goes straight to the chosen place (through a temporary file beside it):
  // no copy of the database is left anywhere else, and a failure leaves an older file there
  // untouched.
  std::string outcome;
  try {
    db::BackupFile(config.DbName, *chosen);  // refuses the live file itself
  } catch (const std::exception& e) {
    outcome = e.what();
  }
  if (outcome.empty()) {
    schema::RecordBackup(*shell().db, *chosen, "manual");
    Notify("Backup saved", chosen->string());
  } else {
    Notify("Backup failed", outcome);
  }
  results->Put(outcome);
}

// The hidden window's events; the task starts after the first one.
// Logs the window's error, if any, as one line.
void hiddenWindowLoop(Window& window, DialogTask task) {
  auto results = std::make_shared<OutcomeQueue>();
  std::thread closer([&window, results] {
    results->Take();
    window.Close();
  });
  bool started = false;
  unsigned long parentId = window.NativeId();
  for (;;) {
    Event event = window.Next();
    if (event.kind == Event::Kind::kDestroy) {
      if (!event.error.empty()) log::Println(event.error);
      break;
    }
    // Frame events draw nothing: the window only anchors the dialog.
    if (!started) {
      started = true;
      std::thread(task, SaveDialog(window), results).detach();
    }
  }
  // The window went first (ended from outside): its dialog goes with it.
  if (results->Put("window closed")) EndDialogProcessesOf(parentId);
  closer.join();
}

}  // namespace

void RunBehindHiddenWindow(const std::string& title, DialogTask task) {
  auto window = newWindow({.title = title,
                           .width = 1,
                           .height = 1,
                           .minWidth = 1,
                           .minHeight = 1,
                           .maxWidth = 1,
                           .maxHeight = 1,
                           .decorated = false,
                           .skipTaskbar = true});
  if (!window) {
    log::Println(window.error());
    return;
  }
  (*window)->Minimize();
  hiddenWindowLoop(**window, task);
}

void LaunchBackup() { RunBehindHiddenWindow("Tessarine Backup", backupTask); }

}  // namespace tessarine::desktop
