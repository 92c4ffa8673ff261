// The restore flow and the backup schedule. Restore: a tiny hidden window anchors the open
// dialog; the picked snapshot is checked and, when sound, replaces the live database while
// the service holds requests back; the outcome is a desktop notification in words for the
// person. The schedule: one task for the life of the process, notifying failed snapshots.
#include <chrono>
#include <ctime>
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

std::string RestoreQuestion(const std::string& name) {
  return "Replace the database with " + name + "?";
}

// The file's place and date and what it holds, for the question before the restore.
std::string RestoreDetail(const schema::SnapshotSummary& s) {
  auto sys = std::chrono::file_clock::to_sys(s.modified);
  std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
  std::tm local{};
  localtime_r(&t, &local);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
  auto count = [](long long n, const char* one, const char* many) {
    if (n < 0) return std::string("an unknown number of ") + many;
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return s.file.string() + "\nSaved " + date + ", it holds " +
         count(s.accounts, "account", "accounts") + " and " +
         count(s.workbooks, "workbook", "workbooks") +
         ".\n\nEverything saved since then is replaced; the database as it is now is kept in "
         "the backup folder first.";
}

// The restore task: one outcome into `results`.
void restoreTask(SaveDialog dialog, std::shared_ptr<OutcomeQueue> results) {
  db::Database& db = *shell().db;
  if (!db.Dialect().IsSqliteFile()) {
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
  schema::RestoreResult r = schema::RestoreSnapshot(
      db, *chosen, BackupFolder(), shell().migrate, schema::SnapshotClock::now(),
      [&dialog](const schema::SnapshotSummary& s) {
        return dialog.Confirm("Restore Tessarine Database", RestoreQuestion(s.file.filename().string()),
                              RestoreDetail(s), "_Restore");
      });
  if (!r.declined) Notify(r.restored ? "Database restored" : "Database not restored", r.message);
  results->Put(r.restored ? "" : r.message);
}

std::optional<schema::BackupScheduler> gScheduler;  // made once by StartBackupSchedule

}  // namespace

void LaunchRestore() { RunBehindHiddenWindow("Tessarine Restore", restoreTask); }

void StartBackupSchedule() {
  if (gScheduler || !shell().db->Dialect().IsSqliteFile()) return;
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

void StopBackupSchedule() { gScheduler.reset(); }

}  // namespace tessarine::desktop
