// The restore flow and the backup schedule. Restore: a tiny hidden window anchors the open
// dialog; the picked snapshot is checked and, when sound, replaces the live database while
// the service holds requests back; the outcome is a desktop notification in words for the
// person. The schedule: one task for the life of the process, notifying failed snapshots.
#include <memory>
#include <optional>
#include <thread>

#include "app/snapshots.hpp"
#include "core/log.hpp"
#include "db/db.hpp"
#include "desktop/logic.hpp"
#include "desktop/native.hpp"
#include "desktop/shell.hpp"

namespace tessarine::desktop {

std::filesystem::path BackupFolder() {
  return app::BackupFolderOf(shell().settings.BackupFolder.Get(), shell().settings.env);
}

namespace {

// The restore task: one outcome into `results`.
void restoreTask(SaveDialog dialog, std::shared_ptr<OutcomeQueue> results) {
  db::Database& db = *shell().db;
  if (db.Config().Type != "sqlite") {
    core::Message m = BackupNotSupported(db.Config().Type);
    Notify("Database not restored", m.Msg);
    results->Put(m.Msg);
    return;
  }
  auto chosen = dialog.ChooseExisting("Restore from Snapshot", BackupFolder().string());
  if (!chosen) {
    if (chosen.error() != SaveDialog::kCancelled) Notify("Database not restored", chosen.error());
    results->Put(chosen.error());
    return;
  }
  app::RestoreResult r = app::RestoreSnapshot(db, *chosen, BackupFolder(), shell().migrate);
  Notify(r.restored ? "Database restored" : "Database not restored", r.message);
  results->Put(r.restored ? "" : r.message);
}

std::optional<app::BackupScheduler> gScheduler;  // made once by StartBackupSchedule

}  // namespace

std::string LaunchRestore() {
  return RunBehindHiddenWindow("Tessarine Restore", restoreTask);
}

void StartBackupSchedule() {
  if (gScheduler || shell().db->Config().Type != "sqlite") return;
  gScheduler.emplace(app::BackupScheduler::Options{
      .schedule = [] { return app::ParseBackupSchedule(shell().settings.BackupSchedule.Get()); },
      .folder = [] { return BackupFolder(); },
      .live = shell().db->Config().DbName,
      .day = shell().backupDay,
      .taken = {},
      .failed = [](const std::string& error) { Notify("Scheduled backup failed", error); },
  });
}

void WakeBackupSchedule() {
  if (gScheduler) gScheduler->Wake();
}

}  // namespace tessarine::desktop
