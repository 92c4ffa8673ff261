// The online backup of the live database into snapshot files.
#include "db/backup.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include "core/log.hpp"
#include "core/metrics.hpp"
#include "db/db.hpp"
#include "db/sqlite.hpp"

namespace tessarine::db {
namespace {

// Only one backup runs at a time in a process.
std::mutex backupMutex;
std::atomic<size_t> openBackupConnections{0};

// A connection of the backup engine: no busy timeout, so a live file locked against readers
// ends the copy step at once instead of stalling the caller.
class BackupConn {
 public:
  BackupConn(const std::string& path, int flags) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      DbError e = detail::errorOf(db_, rc);
      sqlite3_close_v2(db_);  // a failed open still leaves a handle to close
      throw e;
    }
    ++openBackupConnections;
    sqlite3_extended_result_codes(db_, 1);
  }
  ~BackupConn() {
    sqlite3_close_v2(db_);
    --openBackupConnections;
  }
  BackupConn(const BackupConn&) = delete;
  BackupConn& operator=(const BackupConn&) = delete;

  // Checks the connection works (as a ping: the file itself is read by the copy).
  void Ping() {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, "SELECT 1", nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK) throw detail::errorOf(db_, rc);
  }
  sqlite3* raw() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Finishes the backup object on every path.
struct BackupObject {
  sqlite3_backup* b = nullptr;
  int Finish() {
    int rc = b != nullptr ? sqlite3_backup_finish(b) : SQLITE_OK;
    b = nullptr;
    return rc;
  }
  ~BackupObject() { Finish(); }
};

// The error of a backup call: the destination handle carries it once the backup object is
// finished; `rc` speaks for itself otherwise.
DbError backupError(sqlite3* dst, int rc) {
  if (sqlite3_errcode(dst) != SQLITE_OK) return detail::errorOf(dst, rc);
  return DbError(DbError::Kind::kOther, rc, sqlite3_errstr(rc));
}

[[noreturn]] void fail(std::string_view logText, const DbError& e) {
  log::Printf("{} {}", logText, e.what());
  throw e;
}

}  // namespace

std::filesystem::path GenBackupFile() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dbXXXXXX").string();
  // mkdtemp makes a new folder with permissions 0700.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error(fmt::format("mkdtemp {}: {}", tmpl, std::strerror(errno)));
  }
  return std::filesystem::path(tmpl) / "snapshot.db";
}

size_t BackupConnectionCount() { return openBackupConnections.load(); }

std::unique_lock<std::mutex> HoldBackups() { return std::unique_lock(backupMutex); }

void Backup(const std::filesystem::path& source, const std::filesystem::path& destination) {
  std::lock_guard lock(backupMutex);
  log::Printf("starting backup process for {}", source.string());
  // Declared before the connections so that it is finished before they close.
  std::optional<BackupConn> src, dst;
  BackupObject backup;
  try {
    // The live file must exist: a missing one is an error, not a new empty database.
    src.emplace(source.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  } catch (const DbError& e) {
    fail("backup error", e);
  }
  try {
    src->Ping();
  } catch (const DbError& e) {
    fail("error connecting to source db", e);
  }
  if (int fd = ::open(destination.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) {
    ::close(fd);
  }
  try {
    dst.emplace(destination.string(),
                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  } catch (const DbError& e) {
    fail("backup error", e);
  }
  try {
    dst->Ping();
  } catch (const DbError& e) {
    fail("error connecting to destination db", e);
  }
  backup.b = sqlite3_backup_init(dst->raw(), "main", src->raw(), "main");
  if (backup.b == nullptr) fail("backup error", detail::errorOf(dst->raw(), SQLITE_ERROR));

  // One step of all pages: the read of the live file is held for the whole copy.
  int rc = sqlite3_backup_step(backup.b, -1);
  if (rc == SQLITE_DONE) {
    if (int frc = backup.Finish(); frc != SQLITE_OK) {
      fail("error taking backup", backupError(dst->raw(), frc));
    }
    log::Println("db backup successful");
    return;
  }
  if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    log::Println("backup unexpectedly not done");
    throw DbError(DbError::Kind::kOther, rc, "backup unexpectedly not done");
  }
  backup.Finish();
  fail("error taking backup", backupError(dst->raw(), rc));
}

void BackupTo(const std::filesystem::path& source, std::ostream& out) {
  std::filesystem::path snapshot = GenBackupFile();
  Backup(source, snapshot);
  std::ifstream in(snapshot, std::ios::binary);
  if (!in) {
    log::Printf("error opening backup file {}", snapshot.string());
    throw std::runtime_error(fmt::format("open {}: {}", snapshot.string(), std::strerror(errno)));
  }
  log::Printf("copying {} to user selected file...", snapshot.string());
  char buf[1 << 16];
  while (in) {
    in.read(buf, sizeof buf);
    std::streamsize n = in.gcount();
    if (n > 0 && !out.write(buf, n)) throw std::runtime_error("error writing the backup");
  }
  if (in.bad()) throw std::runtime_error("error reading " + snapshot.string());
}

}  // namespace tessarine::db

namespace tessarine::db {
namespace {

[[noreturn]] void failFile(const std::string& what, const std::filesystem::path& path) {
  throw std::runtime_error(fmt::format("{} {}: {}", what, path.string(), std::strerror(errno)));
}

// Flushes a file or a folder to disk.
void syncPath(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) failFile("open", path);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  errno = err;
  if (rc != 0) failFile("sync", path);
}

// The copy carries the live file's WAL mode in its header; a backup is a single file, so
// it is switched to the rollback journal (opening it later then leaves no -wal/-shm beside it).
void toRollbackJournal(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  DbError e = rc == SQLITE_OK ? DbError(DbError::Kind::kOther, rc, "") : detail::errorOf(db, rc);
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) throw e;
}

}  // namespace

void BackupFile(const std::filesystem::path& source, const std::filesystem::path& destination) {
  // Renaming a backup over the live file (or its log) would leave the service on a deleted
  // file and lose everything written after.
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::path own = source.string() + suffix;
    if (std::filesystem::equivalent(destination, own, ec) ||
        std::filesystem::weakly_canonical(destination, ec) ==
            std::filesystem::weakly_canonical(own, ec)) {
      throw std::runtime_error(destination.filename().string() +
                               " is the database Tessarine is using now: a backup must go to "
                               "another file. Nothing was written.");
    }
  }
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  // Hidden, so that a file manager open on the folder does not offer a half-made backup.
  std::string tmpl = (folder / ("." + destination.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());  // new, owner read-write only
  if (fd < 0) failFile("create a temporary file in", folder);
  ::close(fd);
  std::filesystem::path temp = tmpl;
  auto removeTemp = [&temp] {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      std::filesystem::remove(temp.string() + suffix, ec);
    }
  };
  try {
    Backup(source, temp);
    toRollbackJournal(temp);
    syncPath(temp, O_RDONLY);
    if (::rename(temp.c_str(), destination.c_str()) != 0) failFile("rename to", destination);
  } catch (...) {
    removeTemp();
    throw;
  }
  // The rename is durable once the folder is flushed; the backup itself is complete already.
  try {
    syncPath(folder, O_RDONLY | O_DIRECTORY);
  } catch (const std::exception& e) {
    log::Printf("backup written, but its folder could not be flushed: {}", e.what());
  }
  static auto& lastBackup =
      core::metrics::Registry::Default()
          .Gauge("tessarine_backup_last_success_timestamp_seconds",
                 "When the last database snapshot was written whole (Unix time).")
          .With({});
  lastBackup.Set(std::chrono::duration<double>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count());
}

}  // namespace tessarine::db
