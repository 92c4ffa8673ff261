// Scheduled snapshots and restore.
#include "schema/snapshots.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "core/log.hpp"
#include "core/settings_table.hpp"
#include "db/audit_event.hpp"
#include "db/backup.hpp"
#include "db/db.hpp"
#include "db/sqlite.hpp"
#include "schema/schema.hpp"

namespace tessarine::schema {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- the schedule ----

BackupSchedule ParseBackupSchedule(std::string_view text) {
  if (text == "daily") return BackupSchedule::kDaily;
  if (text == "weekly") return BackupSchedule::kWeekly;
  return BackupSchedule::kOff;
}

// SnapshotName and SnapshotTime build their file prefix from this text through prefixOf, so
// changing a word here would make snapshots already on disk unrecognisable to the due time and to
// rotation.
std::string_view BackupScheduleName(BackupSchedule schedule) {
  switch (schedule) {
    case BackupSchedule::kDaily:
      return "daily";
    case BackupSchedule::kWeekly:
      return "weekly";
    case BackupSchedule::kOff:
      // Breaking out to the shared return also covers a value outside the enumerators, and without
      // a default label a compiler can warn when a new schedule is not handled.
      break;
  }
  return "off";
}

size_t SnapshotsKept(BackupSchedule schedule) {
  switch (schedule) {
    case BackupSchedule::kDaily:
      return 7;
    case BackupSchedule::kWeekly:
      return 4;
    case BackupSchedule::kOff:
      break;
  }
  return 0;
}

std::chrono::milliseconds BackupDay(const core::Environment& env) {
  return std::chrono::milliseconds(core::WholeSetting(env, "TESSARINE_BACKUP_DAY_MS"));
}

fs::path DefaultBackupFolder(const core::Environment& env) {
  // A relative XDG_DATA_HOME is passed over in favour of HOME, because it would otherwise resolve
  // against whatever directory the process was started in.
  if (std::string data = env.Get("XDG_DATA_HOME"); !data.empty() && data.front() == '/') {
    return fs::path(data) / "tessarine" / "backups";
  }
  if (std::string home = env.Get("HOME"); !home.empty()) {
    return fs::path(home) / ".local" / "share" / "tessarine" / "backups";
  }
  // The empty path acts as "no folder": PrepareBackupFolder turns it into an error before anything
  // is written.
  return {};
}

fs::path BackupFolderOf(const std::string& setting, const core::Environment& env) {
  return setting.empty() ? DefaultBackupFolder(env) : fs::path(setting);
}

void PrepareBackupFolder(const fs::path& folder) {
  if (folder.empty()) throw std::runtime_error("no backup folder is set");
  // The folders made here (the folder and missing parents), outermost first.
  std::vector<fs::path> made;
  std::error_code ec;
  // Must run before create_directories, since afterwards nothing tells a new folder from an old
  // one. It climbs from the folder towards the root while levels are missing: for /a/b/c with only
  // /a present, `made` becomes {/a/b, /a/b/c}.
  for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    made.insert(made.begin(), p);
    // The root is its own parent, so without this the climb would not end if even the root were
    // reported missing. A relative path ends through the empty parent instead.
    if (p == p.parent_path()) break;
  }
  fs::create_directories(folder, ec);
  if (ec) {
    throw std::runtime_error(
        fmt::format("the backup folder {} could not be made: {}", folder.string(), ec.message()));
  }
  if (!fs::is_directory(folder, ec)) {
    throw std::runtime_error(fmt::format("{} is not a folder", folder.string()));
  }
  // Snapshots hold every account's data: a folder made for them is the user's alone. A folder
  // that was there already keeps its mode (a person may share it on purpose); the snapshots
  // in it are owner-only files.
  for (const fs::path& p : made) {
    // An explicit chmod gives exactly 0700 whatever the umask was when create_directories made the
    // folder.
    if (::chmod(p.c_str(), 0700) != 0) {
      throw std::runtime_error(fmt::format("the backup folder {} could not be made private: {}",
                                           p.string(), std::strerror(errno)));
    }
  }
}

bool IsLiveDatabase(const fs::path& file, const fs::path& live) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    // Compares the files themselves rather than their names, so a symbolic or hard link to the
    // live database is recognised too. The empty suffix stands for the main file. A missing file
    // only sets `ec` and yields false.
    if (fs::equivalent(file, fs::path(live.string() + suffix), ec)) return true;
    // With no file to compare, the paths are compared instead: weakly_canonical resolves the part
    // that exists and normalises the rest, so "x/../app.db-wal" still matches "app.db-wal".
    if (!fs::exists(file, ec) &&
        fs::weakly_canonical(file, ec) == fs::weakly_canonical(live.string() + suffix, ec)) {
      return true;
    }
  }
  return false;
}

namespace {

constexpr std::string_view kExtension = ".db";

std::string prefixOf(BackupSchedule schedule) {
  return fmt::format("tessarine_{}.", BackupScheduleName(schedule));
}

// Formats in UTC with fixed-width fields, so text order is time order and no daylight-saving
// change can repeat an hour. The format ends at whole seconds: two times within one second give
// the same name.
std::string stamp(SnapshotClock::time_point at) {
  std::time_t t = SnapshotClock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
  return buf;
}

// Removes a database file's temporary companions (and, with `self`, the file).
void removeDatabaseFiles(const fs::path& file, bool self) {
  std::error_code ec;
  if (self) fs::remove(file, ec);
  // Errors are ignored because these companions are often not there at all.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) fs::remove(file.string() + suffix, ec);
}

}  // namespace

std::string SnapshotName(BackupSchedule schedule, SnapshotClock::time_point at) {
  return prefixOf(schedule) + stamp(at) + std::string(kExtension);
}

std::string BeforeRestoreName(SnapshotClock::time_point at) {
  return "tessarine_before_restore." + stamp(at) + std::string(kExtension);
}

std::optional<SnapshotClock::time_point> SnapshotTime(BackupSchedule schedule,
                                                      std::string_view name) {
  // prefixOf would give kOff a usable prefix, "tessarine_off.", so without this guard a file of
  // that name would count as a snapshot.
  if (schedule == BackupSchedule::kOff) return std::nullopt;
  std::string prefix = prefixOf(schedule);
  // "YYYYMMDDTHHMMSSZ"
  constexpr size_t kStampSize = 16;
  // The exact length matters as much as the two ends: it guarantees that the 16 characters cut out
  // below exist and that nothing extra sits between stamp and extension. A daily name has 16 + 16
  // + 3 = 35 characters.
  if (name.size() != prefix.size() + kStampSize + kExtension.size() || !name.starts_with(prefix) ||
      !name.ends_with(kExtension)) {
    return std::nullopt;
  }
  std::string_view s = name.substr(prefix.size(), kStampSize);
  for (size_t i = 0; i < kStampSize; ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    // Position 8 must be 'T', position 15 'Z' and the others digits. This is also what keeps
    // std::stoi below from throwing or accepting a sign.
    if (i == 8 ? s[i] != 'T' : i == 15 ? s[i] != 'Z' : !digit) return std::nullopt;
  }
  auto num = [&](size_t at, size_t n) { return std::stoi(std::string(s.substr(at, n))); };
  std::tm utc{};
  // The tm fields count years from 1900 and months from 0, so "20261217" becomes 126, 11 and 17.
  utc.tm_year = num(0, 4) - 1900;
  utc.tm_mon = num(4, 2) - 1;
  utc.tm_mday = num(6, 2);
  utc.tm_hour = num(9, 2);
  utc.tm_min = num(11, 2);
  utc.tm_sec = num(13, 2);
  // Refuses digits that form no time, such as month 13 or hour 24. Second 60 is let through for
  // leap seconds. The day is tested only against 31, so timegm carries a surplus over: 20260231
  // reads as 3 March 2026.
  if (utc.tm_mon > 11 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 ||
      utc.tm_min > 59 || utc.tm_sec > 60) {
    return std::nullopt;
  }
  // timegm reads the fields as UTC and so reverses stamp(); mktime would shift the result by the
  // local time zone.
  return SnapshotClock::from_time_t(timegm(&utc));
}

SnapshotClock::time_point NextDue(BackupSchedule schedule,
                                  std::optional<SnapshotClock::time_point> last,
                                  SnapshotClock::time_point now, std::chrono::milliseconds day) {
  // The scheduler tests for exactly this value to choose a wait without a deadline.
  if (schedule == BackupSchedule::kOff) return SnapshotClock::time_point::max();
  if (!last) return now;
  // The week scales with the configured day: with a day of 1000 ms, a weekly snapshot falls due
  // after 7 seconds.
  auto period = schedule == BackupSchedule::kWeekly ? 7 * day : day;
  return std::min(*last, now) + std::chrono::duration_cast<SnapshotClock::duration>(period);
}

std::vector<std::string> RotationVictims(BackupSchedule schedule,
                                         const std::vector<std::string>& names) {
  // By time, then by name, so that the choice does not depend on the listing's order.
  std::vector<std::pair<SnapshotClock::time_point, std::string>> ours;
  for (const auto& name : names) {
    // Only names that SnapshotTime accepts for this schedule become candidates, which is what
    // protects everything else in the folder from deletion.
    if (auto t = SnapshotTime(schedule, name)) ours.emplace_back(*t, name);
  }
  std::sort(ours.begin(), ours.end());
  // For kOff this is 0, yet nothing is deleted, because SnapshotTime accepts no name for kOff and
  // `ours` stays empty.
  size_t kept = SnapshotsKept(schedule);
  std::vector<std::string> victims;
  // The sum stands on the left because `ours.size() - kept` would wrap around when there are fewer
  // snapshots than are kept. With 9 daily ones and 7 kept, indexes 0 and 1, the two oldest, are
  // chosen; with 3, none.
  for (size_t i = 0; i + kept < ours.size(); ++i) victims.push_back(ours[i].second);
  return victims;
}

namespace {

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error-code forms keep an unreadable or missing folder from throwing: the list is then
  // empty, or holds what was read before the error. For the scheduler an empty list means a
  // snapshot is due now, and taking it creates the folder or reports why it cannot.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

}  // namespace

std::optional<SnapshotClock::time_point> LatestSnapshot(const fs::path& folder,
                                                        BackupSchedule schedule) {
  std::optional<SnapshotClock::time_point> latest;
  for (const auto& name : namesIn(folder)) {
    // The time comes from the name, not from the file's modification time, so copying or touching
    // a snapshot does not shift the schedule.
    if (auto t = SnapshotTime(schedule, name); t && (!latest || *t > *latest)) latest = t;
  }
  return latest;
}

void RecordBackup(db::Database& db, const fs::path& file, std::string_view kind) {
  try {
    nlohmann::ordered_json detail{{"file", file.filename().string()}, {"kind", kind}};
    nlohmann::ordered_json last{{"at", db::FormatJSONTime(db::Now())},
                                {"file", file.filename().string()},
                                {"kind", kind}};
    // The same statements in both dialects: no upsert, whose forms differ.
    db.Retrying([&] {
      // The transaction is opened inside the lambda so that a repeated attempt covers the delete,
      // the insert and the event afresh. The JSON is built outside it, so a repeat stores the same
      // "at".
      db::Transaction tx(db);
      tx.DB().Exec("DELETE FROM `service_meta` WHERE `name` = ?", {std::string(kLastBackupName)});
      tx.DB().Exec("INSERT INTO `service_meta` (`name`, `value`) VALUES (?, ?)",
                   {std::string(kLastBackupName), last.dump()});
      db::WriteAuditEvent(tx.DB(), {.Action = "database.backed_up",
                                    .ObjectKind = "database",
                                    .ObjectName = db.Config().DbName,
                                    .Detail = detail.dump()});
      tx.Commit();
    });
  } catch (const std::exception& e) {
    log::Printf("backup written, but its audit event could not be written: {}", e.what());
  }
}

fs::path TakeScheduledSnapshot(const fs::path& live, const fs::path& folder,
                               BackupSchedule schedule, SnapshotClock::time_point now) {
  PrepareBackupFolder(folder);
  fs::path file = folder / SnapshotName(schedule, now);
  db::BackupFile(live, file);
  // Rotation comes after the copy: if BackupFile throws, no older snapshot has been touched. The
  // listing already includes the new file, so with 7 daily snapshots before it there are now 8 and
  // the oldest goes.
  for (const auto& victim : RotationVictims(schedule, namesIn(folder))) {
    std::error_code ec;
    // A false result without an error means the file was already gone, which needs no message.
    if (!fs::remove(folder / victim, ec) && ec) {
      log::Printf("backup rotation: {} could not be deleted: {}", victim, ec.message());
    }
  }
  return file;
}

// ---- checking a snapshot ----

namespace {

// sqlite3_open_v2 can leave a handle that needs closing even when it fails, so callers hand the
// raw pointer to this owner before they look at the result code.
struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// Runs `sql` (with `param` bound to its one placeholder, when given) and collects the first
// column of every row; returns the result code.
int firstColumn(sqlite3* db, const std::string& sql, std::vector<std::string>& out,
                const std::string* param = nullptr) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  // A failed prepare leaves `stmt` null, so there is nothing to finalize on this path.
  if (rc != SQLITE_OK) return rc;
  // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not depend on
  // how long `param` lives.
  if (param) sqlite3_bind_text(stmt, 1, param->data(), static_cast<int>(param->size()), SQLITE_TRANSIENT);
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    // The pointer is valid only until the next step, hence the copy. A NULL column yields a null
    // pointer and is stored as an empty string.
    out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(stmt);
  // A finished statement reports SQLITE_DONE; mapping it to SQLITE_OK gives callers one success
  // value, while an error met part way through the rows is passed on with the rows read so far
  // left in `out`.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Table name -> column names of a database.
using Tables = std::map<std::string, std::set<std::string>>;

int readTables(sqlite3* db, Tables& tables) {
  std::vector<std::string> names;
  int rc = firstColumn(
      db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
      names);
  if (rc != SQLITE_OK) return rc;
  for (const auto& name : names) {
    std::vector<std::string> columns;
    rc = firstColumn(db, "SELECT name FROM pragma_table_info(?)", columns, &name);
    if (rc != SQLITE_OK) return rc;
    tables[name] = std::set<std::string>(columns.begin(), columns.end());
  }
  return SQLITE_OK;
}

// The tables of this build's schema files.
Tables knownTables() {
  // Loads the schema files into a throwaway in-memory database and reads the names back with
  // readTables. Both sides of the comparison in CheckSnapshot thus come from SQLite's own
  // catalogue, with no separate parsing of the DDL.
  sqlite3* raw = nullptr;
  sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  SqliteHandle db(raw);
  std::string ddl = schema::readFiles(db::SqliteDialect().SchemaFolder);
  char* err = nullptr;
  if (sqlite3_exec(db.get(), ddl.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // The message belongs to SQLite and must be released with sqlite3_free, so it is copied before
    // that.
    std::string text = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("the built-in schema does not load: " + text);
  }
  Tables tables;
  if (readTables(db.get(), tables) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db.get()));
  }
  return tables;
}

std::string damaged(const std::string& detail) {
  return "The snapshot is damaged and cannot be restored (" + detail + ").";
}

}  // namespace

std::expected<void, std::string> CheckSnapshot(const fs::path& file) {
  std::error_code ec;
  // Tested first so that a missing path or a folder gets its own sentence instead of a general
  // SQLite error.
  if (!fs::is_regular_file(file, ec)) {
    return std::unexpected("The snapshot " + file.string() + " is not there or is not a file.");
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  SqliteHandle db(raw);
  if (rc != SQLITE_OK) {
    return std::unexpected("The snapshot could not be opened: " + std::string(sqlite3_errmsg(raw)) + ".");
  }
  sqlite3_extended_result_codes(raw, 1);
  std::vector<std::string> found;
  // Opening does not yet read the file's contents, so a file that is no database at all shows
  // itself only at this first query.
  rc = firstColumn(raw, "PRAGMA integrity_check(20)", found);
  // With extended codes on, the low byte still holds the primary code, so masking recognises each
  // variant of it: 267 (a kind of corruption), for instance, masks to 11, SQLITE_CORRUPT.
  if ((rc & 0xff) == SQLITE_NOTADB) {
    return std::unexpected("This file is not a Tessarine snapshot: it is not a database at all.");
  }
  if (rc != SQLITE_OK) return std::unexpected(damaged(sqlite3_errmsg(raw)));
  // A sound database answers with the single row "ok". Otherwise there are up to 20 rows of
  // problems, of which the first is quoted.
  if (found.size() != 1 || found[0] != "ok") {
    return std::unexpected(damaged("the integrity check found: " + (found.empty() ? std::string("nothing") : found[0])));
  }
  Tables tables;
  if ((rc = readTables(raw, tables)) != SQLITE_OK) return std::unexpected(damaged(sqlite3_errmsg(raw)));
  if (tables.empty()) return std::unexpected("This file is an empty database, not a Tessarine snapshot.");
  if (!tables.contains("user") || !tables.contains("workbook")) {
    return std::unexpected("This database does not hold Tessarine data: it has no user and workbook tables.");
  }
  Tables known = knownTables();
  std::vector<std::string> unknown;
  // Compared in one direction only: what the snapshot has and this build lacks is refused, while
  // what the snapshot lacks is left for the migration. An unknown table is listed once, without
  // its columns.
  for (const auto& [name, columns] : tables) {
    auto it = known.find(name);
    if (it == known.end()) {
      unknown.push_back("the table " + name);
      continue;
    }
    for (const auto& column : columns) {
      if (!it->second.contains(column)) unknown.push_back("the column " + name + "." + column);
    }
  }
  if (!unknown.empty()) {
    std::string list;
    // Names at most five items: with 7 unknown ones the sentence lists five and ends in " and 2
    // more".
    for (size_t i = 0; i < unknown.size() && i < 5; ++i) list += (i ? ", " : "") + unknown[i];
    if (unknown.size() > 5) list += fmt::format(" and {} more", unknown.size() - 5);
    return std::unexpected("This snapshot was made by a newer or different version of Tessarine: it holds " +
           list + ", which this version does not know.");
  }
  return {};
}

// ---- restore ----

namespace {

// Reads errno itself, so a caller that has to close a descriptor first saves errno and puts it
// back before calling.
[[noreturn]] void failFile(const std::string& what, const fs::path& path) {
  throw std::runtime_error(fmt::format("{} {}: {}", what, path.string(), std::strerror(errno)));
}

// Copies `from` into the new file `to` (open as `fd`), flushed to disk.
void copyInto(const fs::path& from, int fd, const fs::path& to) {
  // `fd` stays the caller's to close, on success and on failure; only `in` is opened and closed
  // here.
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) failFile("open", from);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(in);
      errno = err;
      failFile("read", from);
    }
    if (n == 0) break;
    // A write may accept fewer bytes than offered, so the rest is sent again from where it
    // stopped: if 40000 of 65536 bytes are taken, the next call offers 25536 from buf + 40000.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        int err = errno;
        ::close(in);
        errno = err;
        failFile("write", to);
      }
      done += w;
    }
  }
  ::close(in);
  // A full disk or an I/O error can surface as late as the flush, so its result counts as a failed
  // copy.
  if (::fsync(fd) != 0) failFile("sync", to);
}

// Brings the private copy to this build's schema with the start-up migration's comparer and
// applier, so that a snapshot the migration cannot upgrade is refused before anything changes.
void migrateCopy(const fs::path& copy) {
  // The configuration names the copy, not the live database, so whatever the migration does or
  // fails to do stays in a file that RestoreSnapshot can throw away.
  db::DbConfig config;
  config.Type = std::string(db::SqliteDialect().Name);
  config.DbName = copy.string();
  schema::Schema s = schema::OpenSchema(nullptr, config, schema::Mode::kApply,
                                        [](std::string_view) {});
  std::vector<std::string> list = s.GetDeltaDDLs();
  if (!list.empty()) s.ApplyDDLs(list);
  // Closed here so that the migration's connection is gone before the audit event is written and
  // the file is renamed.
  s.Close();
}

// Writes the restore's audit event into the private copy, which becomes the live database
// only by the swap: a restore that fails before or at the swap takes its event away with the
// copy, and the restored trail says that it was restored.
void recordRestoreIn(const fs::path& copy, const db::AuditEventRow& event) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before the result is checked: the error is built from the still open handle, and the
  // handle is closed as the exception leaves.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(raw, sqlite3_close);
  if (rc != SQLITE_OK) throw db::detail::errorOf(raw, rc);
  sqlite3_busy_timeout(raw, 5000);
  auto insert = db::AuditEventInsertOf(event);
  db::detail::ExecOn(raw, insert.Sql, insert.Values);
}

// Copies the write-ahead log (or rollback journal) beside `from` to beside the private copy
// `to` and lets SQLite fold it into the copy: a file copied while its database was open keeps
// its latest transactions in that log. The chosen file and its log are only read. Returns ""
// or why the log could not be folded in (an empty string also when there is none).
std::string copyLogs(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  bool any = false;
  // The -shm file is left out because SQLite rebuilds that index from the log. The copied logs
  // must carry the copy's own name plus the suffix, since that is how SQLite finds them.
  for (const char* suffix : {"-wal", "-journal"}) {
    fs::path log = from.string() + suffix;
    if (!fs::is_regular_file(log, ec)) continue;
    fs::path target = to.string() + suffix;
    // O_EXCL makes an existing file or link of that name an error instead of writing into it, and
    // 0600 keeps the log as private as the copy.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) failFile("create", target);
    try {
      copyInto(log, fd, target);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    any = true;
  }
  if (!any) return "";
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(to.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteHandle db(raw);
  // Leaving WAL mode checkpoints the whole log into the file and removes it; a hot rollback
  // journal is rolled back by the first read.
  if (rc == SQLITE_OK) rc = sqlite3_exec(raw, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  // The text is copied before the reset, because sqlite3_errmsg points into the connection.
  // Closing then comes before the check below, which looks at what is left on disk once the
  // connection is gone.
  std::string why = rc == SQLITE_OK ? "" : sqlite3_errmsg(raw);
  db.reset();
  if (fs::exists(to.string() + "-wal", ec) && fs::file_size(to.string() + "-wal", ec) > 0 && why.empty()) {
    why = "the log stayed beside the copy";
  }
  return why;
}

// What a person is asked about before the restore: the file, its date, how many accounts and
// workbooks it holds.
SnapshotSummary summarise(const fs::path& snapshot, const fs::path& copy) {
  SnapshotSummary s;
  s.file = snapshot;
  std::error_code ec;
  s.modified = fs::last_write_time(snapshot, ec);
  // Recent transactions may have touched only the log, so the later time wins: a file from 10:00
  // with a log from 10:05 is shown as 10:05. Without a log `ec` is set and the file's own time
  // stands.
  auto wal = fs::last_write_time(snapshot.string() + "-wal", ec);
  if (!ec && wal > s.modified) s.modified = wal;
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) ==
      SQLITE_OK) {
    auto count = [raw](const char* sql) -> long long {
      sqlite3_stmt* st = nullptr;
      // Stays -1 when the query cannot run, so an unreadable count is distinct from an empty
      // table.
      long long n = -1;
      if (sqlite3_prepare_v2(raw, sql, -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW) {
        n = sqlite3_column_int64(st, 0);
      }
      sqlite3_finalize(st);
      return n;
    };
    // Counted in the copy rather than the chosen file, because only the copy has the log folded
    // in.
    s.accounts = count("SELECT count(*) FROM user");
    s.workbooks = count("SELECT count(*) FROM workbook");
  }
  sqlite3_close_v2(raw);
  return s;
}

// A rename is lasting only once the directory entry is on disk. Failures are ignored, as the swap
// has already taken effect by then.
void syncFolder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Folds the live file's write-ahead log into it and removes the -wal and -shm files: the pool
// is closed, so they hold nothing another connection needs, and a log left beside the
// restored file would be replayed into it.
void settleLog(const fs::path& live) {
  std::error_code ec;
  fs::path wal = live.string() + "-wal";
  if (fs::exists(wal, ec) && fs::file_size(wal, ec) > 0) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(live.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) == SQLITE_OK) {
      sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(raw);
  }
  fs::remove(wal, ec);
  fs::remove(live.string() + "-shm", ec);
}

}  // namespace

RestoreResult RestoreSnapshot(db::Database& db, const fs::path& snapshot,
                              const fs::path& backupFolder, const std::function<void()>& migrate,
                              SnapshotClock::time_point now,
                              const std::function<bool(const SnapshotSummary&)>& confirm) {
  RestoreResult result;
  if (!db.Dialect().IsSqliteFile()) {
    result.message = "Restoring a snapshot is possible only for the built-in database.";
    return result;
  }
  fs::path live = db.Config().DbName;
  log::Printf("restore of {} requested", snapshot.string());
  if (IsLiveDatabase(snapshot, live)) {
    log::Printf("restore refused: {} is the live database", snapshot.string());
    result.message = snapshot.filename().string() +
                     " is the database Tessarine is using now, not a backup of it: choose a "
                     "backup or a snapshot. Nothing was changed.";
    return result;
  }

  // 1. A private copy beside the live file (same file system, so the final rename is atomic).
  fs::path folder = live.parent_path().empty() ? fs::path(".") : live.parent_path();
  // For /data/app.db the template is /data/.app.db.restore.XXXXXX. mkstemp overwrites the X's in
  // this very string, which is why `copy` takes its path from `tmpl` only afterwards.
  std::string tmpl = (folder / ("." + live.filename().string() + ".restore.XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());  // owner read-write only
  if (fd < 0) {
    result.message = fmt::format("Nothing was changed: no room for the snapshot beside the "
                                 "database ({}).", std::strerror(errno));
    return result;
  }
  fs::path copy = tmpl;
  bool swapped = false;
  struct CopyRemover {
    const fs::path& copy;
    const bool& swapped;
    // Holds references, so it sees `swapped` as it is on leaving the function: each return before
    // the rename deletes the copy and its companions, while after it only leftover companions are
    // removed.
    ~CopyRemover() { removeDatabaseFiles(copy, !swapped); }
  } remover{copy, swapped};
  std::string folded;
  try {
    copyInto(snapshot, fd, copy);
    ::close(fd);
    // Tells the handler below that the descriptor is already closed, in case copyLogs throws.
    fd = -1;
    folded = copyLogs(snapshot, copy);
  } catch (const std::exception& e) {
    if (fd >= 0) ::close(fd);
    log::Printf("restore: {}", e.what());
    result.message = "The snapshot could not be read, so nothing was changed: " +
                     std::string(e.what()) + ".";
    return result;
  }
  // Checked before the log's result is looked at, so a file that is no database is described as
  // such rather than as having an unreadable log.
  if (auto checked = CheckSnapshot(copy); !checked) {
    log::Printf("restore refused: {}", checked.error());
    result.message = checked.error() + " Nothing was changed.";
    return result;
  }
  if (!folded.empty()) {
    log::Printf("restore refused: the log beside the snapshot could not be read: {}", folded);
    result.message = "The write-ahead log beside " + snapshot.filename().string() +
                     " could not be read (" + folded + "), so nothing was changed.";
    return result;
  }
  SnapshotSummary summary = summarise(snapshot, copy);
  try {
    migrateCopy(copy);
  } catch (const std::exception& e) {
    log::Printf("restore refused: the snapshot could not be migrated: {}", e.what());
    result.message = "The snapshot could not be brought up to this version of Tessarine, so "
                     "nothing was changed (" + std::string(e.what()) + ").";
    return result;
  }
  // Asked only once the copy has passed its checks and the migration, and before the pool is
  // paused, so that requests keep running while the person decides.
  if (confirm && !confirm(summary)) {
    log::Printf("restore of {} declined", snapshot.string());
    result.declined = true;
    result.message = "The restore was cancelled; nothing was changed.";
    return result;
  }

  // 2. Requests held back; the database as it is now saved first.
  if (!db.Pause(10s)) {
    result.message = "The service stayed busy, so nothing was changed. Try again in a moment.";
    return result;
  }
  struct Resumer {
    db::Database& db;
    // Runs on each return from here on, success included. Being declared after the copy's remover,
    // it is destroyed first, so the pool resumes before the leftovers are deleted.
    ~Resumer() { db.Resume(); }
  } resumer{db};
  try {
    PrepareBackupFolder(backupFolder);
    result.beforeRestore = backupFolder / BeforeRestoreName(now);
    // Taken after the pause, so the saved copy includes the work that was finishing while the pool
    // drained.
    db::BackupFile(live, result.beforeRestore);
  } catch (const std::exception& e) {
    log::Printf("restore: the current database could not be saved: {}", e.what());
    // Cleared so that the result does not point to a copy that was not completed.
    result.beforeRestore.clear();
    result.message = "The current database could not be saved first, so nothing was changed (" +
                     std::string(e.what()) + ").";
    return result;
  }

  // 3. The event, then the swap, with no backup (a scheduled one) reading the live file
  // meanwhile.
  try {
    nlohmann::ordered_json detail{{"snapshot", snapshot.filename().string()},
                                  {"previousSavedAs", result.beforeRestore.filename().string()}};
    recordRestoreIn(copy, {.Action = "database.restored",
                           .ObjectKind = "database",
                           .ObjectName = live.filename().string(),
                           .Detail = detail.dump()});
  } catch (const std::exception& e) {
    log::Printf("restore: its audit event could not be written: {}", e.what());
    result.message = "The restore could not be recorded in the snapshot's audit trail, so "
                     "nothing was changed (" + std::string(e.what()) + ").";
    return result;
  }
  // Held from here until after the rename, so that a backup cannot read the live file between the
  // settling of its log and its replacement.
  std::unique_lock backups = db::HoldBackups();
  settleLog(live);
  if (::rename(copy.c_str(), live.c_str()) != 0) {
    // Copied before logging, because later calls may change errno.
    std::string err = std::strerror(errno);
    log::Printf("restore: rename to {}: {}", live.string(), err);
    result.message = "The database could not be replaced, so nothing was changed (" + err + ").";
    return result;
  }
  swapped = true;
  syncFolder(folder);
  backups.unlock();
  // By now the swap cannot be taken back and the copy has already been through migrateCopy, so an
  // exception here is logged and the restore still counts as done. The pool stays paused until the
  // function returns.
  if (migrate) {
    try {
      migrate();
    } catch (const std::exception& e) {
      log::Printf("restore: migration: {}", e.what());
    }
  }
  log::Printf("database restored from {}; the previous one is saved in {}", snapshot.string(),
              result.beforeRestore.string());
  result.restored = true;
  result.message = "The database was restored from " + snapshot.filename().string() +
                   ". The database as it was before is saved in " +
                   result.beforeRestore.string() + ".";
  return result;
}

// ---- the scheduler ----

BackupScheduler::BackupScheduler(Options options) : options_(std::move(options)) {
  // Started in the body, when the mutex, the condition variable and the flags that run() uses have
  // been constructed.
  thread_ = std::thread([this] { run(); });
}

BackupScheduler::~BackupScheduler() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the change cannot slip between the task's test of the flag and
    // its going to sleep, which would leave join() waiting until the next due time.
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void BackupScheduler::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void BackupScheduler::run() {
  SnapshotClock::time_point retryAt{};  // after a failure: not before then
  std::string lastError;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    // Cleared before the settings are read: a Wake that arrives during the reading or the backup
    // sets it again, and the wait below then returns at once.
    woken_ = false;
    // The callbacks and the copy run without the lock, so Wake does not block behind a long backup
    // and a callback may itself call it.
    lock.unlock();
    BackupSchedule schedule = options_.schedule();
    fs::path folder = options_.folder();
    auto now = SnapshotClock::now();
    auto due = NextDue(schedule, LatestSnapshot(folder, schedule), now, options_.day);
    // Without a recent failure `retryAt` is the clock's epoch and changes nothing. kOff is left
    // out so that its max() value passes through untouched.
    if (schedule != BackupSchedule::kOff) due = std::max(due, retryAt);
    if (due <= now) {
      std::string error;
      // A write holding the live file at that moment fails the copy at once: try again
      // shortly before calling it a failure.
      for (int attempt = 0; attempt < 3; ++attempt) {
        // The pause shrinks with a shortened day: a real day gives 1 s, a day of 2000 ms gives 500
        // ms.
        if (attempt > 0) std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(options_.day / 4, 1s));
        try {
          fs::path file = TakeScheduledSnapshot(options_.live, folder, schedule, now);
          log::Printf("scheduled backup written to {}", file.string());
          error.clear();
          if (options_.taken) options_.taken(file);
          break;
        } catch (const std::exception& e) {
          error = e.what();
        }
      }
      if (error.empty()) {
        retryAt = {};
        lastError.clear();
      } else {
        log::Printf("scheduled backup failed: {}", error);
        // A real day gives a retry after one hour, a day of 2000 ms after 2 seconds. Without this
        // the missing snapshot would stay due and the loop would try again without pause.
        retryAt = now + std::min<SnapshotClock::duration>(options_.day, std::chrono::hours(1));
        // `lastError` is emptied by a success, so the same error is reported again if it returns
        // after a good backup.
        if (error != lastError && options_.failed) options_.failed(error);
        lastError = error;
      }
      lock.lock();
      // Starts a new turn rather than waiting on the old `due`: the settings and the folder are
      // read again, and a stop requested meanwhile is noticed.
      continue;
    }
    lock.lock();
    if (due == SnapshotClock::time_point::max()) {
      // Without a schedule there is no deadline, and passing the clock's largest value to
      // wait_until could overflow when it is converted.
      wake_.wait(lock, [this] { return stop_ || woken_; });
    } else {
      // The predicate filters out spurious wake-ups. Reaching `due` takes no snapshot by itself;
      // the next turn works out the due time anew.
      wake_.wait_until(lock, due, [this] { return stop_ || woken_; });
    }
  }
}

}  // namespace tessarine::schema
