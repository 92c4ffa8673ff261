// Scheduled snapshots of the SQLite database and the restore of one: when a snapshot is due,
// which old ones rotation deletes, whether a file may be restored, the swap of the live file
// under the running service, and the task that takes snapshots on schedule.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/settings.hpp"

namespace tessarine::db {
class Database;
}

namespace tessarine::schema {

using SnapshotClock = std::chrono::system_clock;

// ---- the schedule ----

enum class BackupSchedule { kOff, kDaily, kWeekly };

// "daily" and "weekly"; anything else ("" and "off" included) is kOff.
BackupSchedule ParseBackupSchedule(std::string_view text);
// "off", "daily", "weekly".
std::string_view BackupScheduleName(BackupSchedule schedule);

// How many snapshots of a schedule rotation keeps: 7 daily, 4 weekly (0 for kOff).
size_t SnapshotsKept(BackupSchedule schedule);

// One day of the schedule's clock; TESSARINE_BACKUP_DAY_MS (a positive whole number of
// milliseconds) shortens it, so that a test sees scheduled snapshots within seconds.
std::chrono::milliseconds BackupDay(const core::Environment& env);

// "$XDG_DATA_HOME/tessarine/backups" (an absolute XDG_DATA_HOME), else
// "$HOME/.local/share/tessarine/backups"; empty when neither variable is set.
std::filesystem::path DefaultBackupFolder(const core::Environment& env);

// The folder setting's path: `setting` when not empty, else DefaultBackupFolder.
std::filesystem::path BackupFolderOf(const std::string& setting, const core::Environment& env);

// Creates `folder` with its missing parents, each made owner-only (0700); a folder that is
// there already keeps its mode. Throws std::runtime_error when it cannot be made or is not a
// folder.
void PrepareBackupFolder(const std::filesystem::path& folder);

// True when `file` is the live SQLite file `live` or its -wal, -shm or -journal (the same file
// under any name, or the same path for one that does not exist yet).
bool IsLiveDatabase(const std::filesystem::path& file, const std::filesystem::path& live);

// The file name of a snapshot of `schedule` taken at `at`:
// "tessarine_daily.20261217T051400Z.db" (UTC), so that the names of one schedule sort by
// time. The safety copy taken before a restore is named "tessarine_before_restore.<time>.db".
std::string SnapshotName(BackupSchedule schedule, SnapshotClock::time_point at);
std::string BeforeRestoreName(SnapshotClock::time_point at);
// The time in a snapshot name of `schedule`, or nullopt for any other name.
std::optional<SnapshotClock::time_point> SnapshotTime(BackupSchedule schedule,
                                                      std::string_view name);

// When the next snapshot of `schedule` is due: at once when there is none yet (`last`
// nullopt), else one day (daily) or seven (weekly) of `day` after `last`; a `last` later than
// `now` (the clock was set back) counts as `now`. kOff: never (time_point::max()).
SnapshotClock::time_point NextDue(BackupSchedule schedule,
                                  std::optional<SnapshotClock::time_point> last,
                                  SnapshotClock::time_point now, std::chrono::milliseconds day);

// Of the file names in a backup folder, the ones rotation deletes once a snapshot of
// `schedule` has been taken: its snapshots beyond the newest SnapshotsKept, oldest first.
// No other file is ever chosen (another schedule's snapshots, the copies taken before a
// restore, backups a person put there).
std::vector<std::string> RotationVictims(BackupSchedule schedule,
                                         const std::vector<std::string>& names);

// The time of the newest snapshot of `schedule` in `folder`; nullopt when there is none or
// the folder cannot be read.
std::optional<SnapshotClock::time_point> LatestSnapshot(const std::filesystem::path& folder,
                                                        BackupSchedule schedule);

// Records in `db` that the snapshot `file` was written whole (`kind`: "manual",
// "scheduled"), in one transaction: the database's note of its last successful backup
// (service_meta "last_backup": {"at","file","kind"}) and the audit event, as "system". A
// backup changes nothing in the live database, so its event belongs with that note and
// follows the finished file: the trail never tells of a backup that was not completed. A
// failure to write them is logged, never thrown: the snapshot stands whatever the trail's
// state.
inline constexpr std::string_view kLastBackupName = "last_backup";
void RecordBackup(db::Database& db, const std::filesystem::path& file, std::string_view kind);

// Takes a snapshot of the live SQLite file `live` into `folder` (PrepareBackupFolder, then
// db::BackupFile: a temporary file in the folder renamed into place, mode 0600), named
// SnapshotName(schedule, now), then deletes what RotationVictims chooses. Returns the new
// file. Throws (db::DbError, std::runtime_error) when the snapshot cannot be taken; a file
// that rotation cannot delete is logged and left.
std::filesystem::path TakeScheduledSnapshot(const std::filesystem::path& live,
                                            const std::filesystem::path& folder,
                                            BackupSchedule schedule,
                                            SnapshotClock::time_point now);

// ---- restore ----

// Nothing when `file` may be restored, else why not, as a sentence for the person. It must be
// an SQLite database, pass PRAGMA integrity_check ("ok"), and hold a schema this build knows:
// the "user" and "workbook" tables, and no table or column that the schema files of this
// build lack (an older snapshot that lacks newer ones passes: the migration adds them).
std::expected<void, std::string> CheckSnapshot(const std::filesystem::path& file);

// What a snapshot holds, for the question asked before it replaces the database.
struct SnapshotSummary {
  std::filesystem::path file;
  std::filesystem::file_time_type modified;  // the file's (or its log's) last change
  long long accounts = -1;                   // rows of "user"; -1 when unreadable
  long long workbooks = -1;                  // rows of "workbook"
};

struct RestoreResult {
  bool restored = false;
  bool declined = false;  // `confirm` said no
  std::string message;                  // the outcome as a sentence for the person
  std::filesystem::path beforeRestore;  // the copy of the database as it was; empty if none
};

// Replaces the live database of `db` (SQLite only) with the snapshot `snapshot`:
//  0. refuses the live database itself (IsLiveDatabase);
//  1. copies the snapshot into a private temporary file beside the live one, with its -wal
//     (or -journal) when one lies beside it, which SQLite then folds into the copy (the chosen
//     files are only read), checks the copy (CheckSnapshot) and brings it to this build's
//     schema (the start-up migration's comparer and applier); then asks `confirm` (when
//     given) with what the snapshot holds; a refusal or a "no" changes nothing;
//  2. pauses the pool (Database::Pause: new requests wait or get 503, work under way
//     finishes), saves the live database as BeforeRestoreName(now) in `backupFolder`;
//  3. removes the live file's -wal/-shm (emptied by the pause), renames the copy over the
//     live file, runs `migrate` (the start-up migration) and resumes the pool.
// Any failure before the rename leaves the live database as it was and resumes the pool.
RestoreResult RestoreSnapshot(db::Database& db, const std::filesystem::path& snapshot,
                              const std::filesystem::path& backupFolder,
                              const std::function<void()>& migrate,
                              SnapshotClock::time_point now = SnapshotClock::now(),
                              const std::function<bool(const SnapshotSummary&)>& confirm = {});

// ---- the scheduler ----

// A task that takes the snapshots of the chosen schedule while it is on. It reads the
// schedule and folder anew at every turn (Wake after Setup changed them). After a failure
// it tries again a day of the clock later (at most an hour), and reports a failure once per
// distinct cause through `failed`.
class BackupScheduler {
 public:
  struct Options {
    std::function<BackupSchedule()> schedule;
    std::function<std::filesystem::path()> folder;
    std::filesystem::path live;  // the SQLite file
    std::chrono::milliseconds day{24 * 3600 * 1000};
    std::function<void(const std::filesystem::path&)> taken;  // may be empty
    std::function<void(const std::string& error)> failed;     // may be empty
  };
  explicit BackupScheduler(Options options);
  ~BackupScheduler();  // ends the task, waiting for a snapshot under way
  BackupScheduler(const BackupScheduler&) = delete;
  BackupScheduler& operator=(const BackupScheduler&) = delete;

  // The settings changed: look at them again now.
  void Wake();

 private:
  void run();

  Options options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;  // guarded by mutex_
  bool stop_ = false;   // guarded by mutex_
  std::thread thread_;
};

}  // namespace tessarine::schema
