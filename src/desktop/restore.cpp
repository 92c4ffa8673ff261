// The restore flow and the backup schedule. Restore: a tiny hidden window anchors the open
// dialog; the picked snapshot is checked and, when sound, replaces the live database while
// the service holds requests back; the outcome is a desktop notification in words for the
// person. The schedule: one task for the life of the process, notifying failed snapshots.
#include <memory>
#include <optional>
#include <thread>

#include "core/log.hpp"
#include "db/db.hpp"
#include "desktop/logic.hpp"
#include "desktop/native.hpp"
#include "desktop/shell.hpp"
#include "schema/snapshots.hpp"

namespace tessarine::desktop {

std::filesystem::path BackupFolder() {
  return schema::BackupFolderOf(shell().settings.BackupFolder.Get(), shell().settings.env);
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
  schema::RestoreResult r = schema::RestoreSnapshot(db, *chosen, BackupFolder(), shell().migrate);
  Notify(r.restored ? "Database restored" : "Database not restored", r.message);
  results->Put(r.restored ? "" : r.message);
}

std::optional<schema::BackupScheduler> gScheduler;  // made once by StartBackupSchedule

}  // namespace

void LaunchRestore() { RunBehindHiddenWindow("Tessarine Restore", restoreTask); }

void StartBackupSchedule() {
  if (gScheduler || shell().db->Config().Type != "sqlite") return;
  gScheduler.emplace(schema::BackupScheduler::Options{
      .schedule = [] { return schema::ParseBackupSchedule(shell().settings.BackupSchedule.Get()); },
      .folder = [] { return BackupFolder(); },
      .live = shell().db->Config().DbName,
      .day = shell().backupDay,
      .taken = [](const std::filesystem::path& file) {
        schema::RecordBackup(*shell().db, file, "scheduled");
      },
      .failed = [](const std::string& error) { Notify("Scheduled backup failed", error); },
  });
}

void WakeBackupSchedule() {
  if (gScheduler) gScheduler->Wake();
}

}  // namespace tessarine::desktop
