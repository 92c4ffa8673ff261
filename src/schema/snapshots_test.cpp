/*
 * Exercises backup scheduling from pure calculation up to real files. The first tests pass fixed
 * UTC times and made-up name lists to the due-time, settings, naming and rotation functions, so
 * they touch neither the clock nor the disk. The later ones build small SQLite files in a
 * temporary folder, alter or damage them through SQL and raw writes, and hand them to the snapshot
 * check or the snapshot writer. File names link the two halves: the time written into a name is
 * what rotation sorts by and what is read back.
 */
#include "schema/snapshots.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "db/test_support.hpp"
#include "schema/schema.hpp"

namespace tessarine::schema {
namespace {

using namespace std::chrono_literals;
using db::testing::TempDir;
using Clock = SnapshotClock;
namespace fs = std::filesystem;

// Builds a whole-second UTC time. tm counts years from 1900 and months from 0, so December 2026
// goes in as 126 and 11. timegm reads the fields as UTC, where mktime would make the expected file
// names depend on the machine's time zone.
Clock::time_point at(int y, int mo, int d, int h, int mi, int s) {
  std::tm utc{};
  utc.tm_year = y - 1900;
  utc.tm_mon = mo - 1;
  utc.tm_mday = d;
  utc.tm_hour = h;
  utc.tm_min = mi;
  utc.tm_sec = s;
  return Clock::from_time_t(timegm(&utc));
}

// The due time is the last snapshot plus one day, or plus seven for weekly. It is not raised to
// now when overdue: a daily one taken 30 hours ago was due at now - 6h. A last time in the future
// counts as now, so now + 5h gives now + 24h and not now + 29h; otherwise a clock once set wrong
// could put off backups for long.
TEST(BackupScheduleTest, NextDueTable) {
  const auto now = at(2026, 12, 17, 5, 14, 0);
  const std::chrono::milliseconds day = 24h;
  struct Case {
    const char* name;
    BackupSchedule schedule;
    std::optional<Clock::time_point> last;
    // The length of a day is an input, so a weekly schedule with a day of 1s falls due 7s later.
    std::chrono::milliseconds day;
    Clock::time_point due;
  } cases[] = {
      {"off never", BackupSchedule::kOff, now - 48h, day, Clock::time_point::max()},
      {"off without any", BackupSchedule::kOff, std::nullopt, day, Clock::time_point::max()},
      {"daily, none yet: at once", BackupSchedule::kDaily, std::nullopt, day, now},
      {"weekly, none yet: at once", BackupSchedule::kWeekly, std::nullopt, day, now},
      {"daily, an hour ago", BackupSchedule::kDaily, now - 1h, day, now + 23h},
      {"daily, overdue", BackupSchedule::kDaily, now - 30h, day, now - 6h},
      {"weekly, a day ago", BackupSchedule::kWeekly, now - 24h, day, now + 6 * 24h},
      {"daily, last in the future", BackupSchedule::kDaily, now + 5h, day, now + 24h},
      {"daily, shortened clock", BackupSchedule::kDaily, now - 1s, 3s, now + 2s},
      {"weekly, shortened clock", BackupSchedule::kWeekly, now, 1s, now + 7s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextDue(c.schedule, c.last, now, c.day), c.due) << c.name;
  }
}

TEST(BackupScheduleTest, ParsesNamesAndTheClockSetting) {
  EXPECT_EQ(ParseBackupSchedule("daily"), BackupSchedule::kDaily);
  EXPECT_EQ(ParseBackupSchedule("weekly"), BackupSchedule::kWeekly);
  // Matching is exact and case-sensitive, and whatever is not recognised turns backups off instead
  // of failing.
  for (const char* other : {"", "off", "Daily", "hourly"}) {
    EXPECT_EQ(ParseBackupSchedule(other), BackupSchedule::kOff) << other;
  }
  EXPECT_EQ(BackupDay(core::Environment(std::map<std::string, std::string>{})), std::chrono::milliseconds(24h));
  EXPECT_EQ(BackupDay(core::Environment(std::map<std::string, std::string>{{"TESSARINE_BACKUP_DAY_MS", "2500"}})), 2500ms);
  // Not a whole number of milliseconds above 0: start-up ends naming it.
  for (const char* bad : {"0", "-5", "2s", "1e3"}) {
    // A refused setting ends the process, so the call runs in a child process and the test run
    // goes on. The last argument is a regular expression matched against the child's stderr; none
    // of these values holds a character special to it.
    EXPECT_EXIT(BackupDay(core::Environment(std::map<std::string, std::string>{{"TESSARINE_BACKUP_DAY_MS", bad}})),
                ::testing::ExitedWithCode(1), "TESSARINE_BACKUP_DAY_MS: \"" + std::string(bad) + "\" is not")
        << bad;
  }
  EXPECT_EQ(DefaultBackupFolder(core::Environment(std::map<std::string, std::string>{{"HOME", "/home/ann"}})),
            fs::path("/home/ann/.local/share/tessarine/backups"));
  // XDG_DATA_HOME wins over HOME when both are set.
  EXPECT_EQ(DefaultBackupFolder(core::Environment(std::map<std::string, std::string>{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/d"}})),
            fs::path("/d/tessarine/backups"));
}

TEST(BackupScheduleTest, NamesSortByTimeAndReadBack) {
  // February and October show why the month is zero-padded: as text, "2" would sort after "10",
  // while "02" sorts before it.
  auto t1 = at(2026, 2, 9, 23, 59, 59), t2 = at(2026, 10, 1, 0, 0, 0);
  EXPECT_EQ(SnapshotName(BackupSchedule::kDaily, t1), "tessarine_daily.20260209T235959Z.db");
  EXPECT_LT(SnapshotName(BackupSchedule::kWeekly, t1), SnapshotName(BackupSchedule::kWeekly, t2));
  EXPECT_EQ(SnapshotTime(BackupSchedule::kDaily, SnapshotName(BackupSchedule::kDaily, t2)), t2);
  // Near misses: another schedule, a trailing suffix, a leading dot, a letter among the digits,
  // and month 13, which timegm alone would quietly turn into January of the next year.
  for (const char* other :
       {"tessarine_weekly.20260209T235959Z.db", "tessarine_daily.20260209T235959Z.db-wal",
        ".tessarine_daily.20260209T235959Z.db.Ab12Cd", "tessarine_daily.2026020XT235959Z.db",
        "tessarine_daily.20261309T235959Z.db", "tessarine_before_restore.20260209T235959Z.db",
        "notes.txt"}) {
    EXPECT_EQ(SnapshotTime(BackupSchedule::kDaily, other), std::nullopt) << other;
  }
}

// Seven daily and four weekly snapshots are kept, each schedule counted apart: ten daily names
// give up three, six weekly names give up two. Victims come oldest first.
TEST(BackupRotationTest, KeepsTheNewestOfItsOwnScheduleOnly) {
  std::vector<std::string> names;
  for (int d = 1; d <= 10; ++d) names.push_back(SnapshotName(BackupSchedule::kDaily, at(2026, 3, d, 4, 0, 0)));
  for (int w = 1; w <= 6; ++w) names.push_back(SnapshotName(BackupSchedule::kWeekly, at(2026, 4, w * 3, 4, 0, 0)));
  names.push_back(BeforeRestoreName(at(2026, 1, 1, 0, 0, 0)));
  names.push_back("my-own-backup.db");
  names.push_back(".tessarine_daily.20250101T000000Z.db.XyZ123");  // a temporary file
  // Folder listings come in no set order, so the result must not depend on it. The fixed seed
  // keeps a failure repeatable.
  std::shuffle(names.begin(), names.end(), std::mt19937(7));

  EXPECT_EQ(RotationVictims(BackupSchedule::kDaily, names),
            (std::vector<std::string>{"tessarine_daily.20260301T040000Z.db",
                                      "tessarine_daily.20260302T040000Z.db",
                                      "tessarine_daily.20260303T040000Z.db"}));
  EXPECT_EQ(RotationVictims(BackupSchedule::kWeekly, names),
            (std::vector<std::string>{"tessarine_weekly.20260403T040000Z.db",
                                      "tessarine_weekly.20260406T040000Z.db"}));
  EXPECT_TRUE(RotationVictims(BackupSchedule::kOff, names).empty());
  // At or below the number kept, nothing goes.
  std::vector<std::string> seven(names.begin(), names.end());
  // Leaves the ten daily names; the temporary file's name starts with a dot and drops out too.
  // Cutting to seven then lands exactly on the number kept, whichever seven they are.
  std::erase_if(seven, [](const std::string& n) { return !n.starts_with("tessarine_daily.2026"); });
  seven.resize(7);
  EXPECT_TRUE(RotationVictims(BackupSchedule::kDaily, seven).empty());
}

// ---- fixtures: small database files ----

void execOn(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // The message is copied before it is freed, and the database is closed before the assertion,
  // which returns at once on failure and would leave the handle open.
  std::string text = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  // A failed ASSERT leaves this helper only; the calling test carries on.
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

// A database with this build's schema and some rows.
fs::path goodSnapshot(const fs::path& dir, const std::string& name = "good.db") {
  fs::path file = dir / name;
  execOn(file, schema::readFiles("sqlite"));
  // One transaction for all the rows, since otherwise each INSERT would commit, and sync to disk,
  // by itself.
  std::string rows = "BEGIN;";
  for (int i = 0; i < 300; ++i) {
    // 300 descriptions of 200 bytes make 60,000 bytes of text, so the file spans many pages and
    // its middle lies far from the schema page. The corruption case depends on that.
    rows += "INSERT INTO team (id, version, created_date, created_by_id, updated_date, updated_by_id, name, "
            "description, is_active) VALUES ('t" + std::to_string(i) +
            "', 1, '2024-03-05 10:11:12.345+00:00', 'u', '2024-03-05 10:11:12.345+00:00', 'u', "
            "'Team " + std::to_string(i) + "', '" + std::string(200, 'x') + "', 1);";
  }
  execOn(file, rows + "COMMIT;");
  return file;
}

TEST(SnapshotCheckTest, RefusesWithAReasonAndAcceptsKnownSchemas) {
  TempDir dir;
  {
    auto checked = CheckSnapshot(goodSnapshot(dir.path()));
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a result that holds a value.
    EXPECT_TRUE(checked.has_value()) << checked.error();
  }

  // An older snapshot that lacks a table this build has passes: the migration adds it.
  fs::path older = goodSnapshot(dir.path(), "older.db");
  execOn(older, "DROP TABLE recent_data;");
  {
    auto checked = CheckSnapshot(older);
    EXPECT_TRUE(checked.has_value()) << checked.error();
  }

  fs::path text = dir.path() / "notes.txt";
  std::ofstream(text) << std::string(8192, 'n');
  fs::path newer = goodSnapshot(dir.path(), "newer.db");
  execOn(newer, "CREATE TABLE dashboard (id TEXT PRIMARY KEY);");
  fs::path newerColumn = goodSnapshot(dir.path(), "newer-column.db");
  execOn(newerColumn, "ALTER TABLE workbook ADD COLUMN colour TEXT;");
  fs::path other = dir.path() / "other.db";
  // A sound SQLite file with none of the expected tables: being readable is not enough.
  execOn(other, "CREATE TABLE invoice (id INTEGER PRIMARY KEY, total REAL);");
  fs::path empty = dir.path() / "empty.db";
  // SQLite opens a zero-length file as a valid empty database, so this case needs a refusal of its
  // own.
  std::ofstream(empty).close();
  // Damage inside a table's pages (past the first page, which holds the schema).
  fs::path corrupt = goodSnapshot(dir.path(), "corrupt.db");
  {
    // Opened for reading as well as writing, because writing alone would truncate the file. The
    // junk overwrites bytes in place and the size stays the same.
    std::fstream f(corrupt, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(corrupt) / 2));
    std::string junk(3000, '\xa5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }

  struct Case {
    fs::path file;
    const char* expected;  // a part of the reason
  } cases[] = {
      {text, "not a database at all"},
      {corrupt, "damaged"},
      {newer, "the table dashboard"},
      {newerColumn, "the column workbook.colour"},
      {other, "does not hold Tessarine data"},
      {empty, "empty database"},
      {dir.path() / "missing.db", "is not there"},
      {dir.path(), "is not there or is not a file"},
  };
  for (const auto& c : cases) {
    auto checked = CheckSnapshot(c.file);
    // Must be an ASSERT: the next line reads error(), which is undefined when the result holds a
    // value.
    ASSERT_FALSE(checked.has_value()) << c.file;
    EXPECT_NE(checked.error().find(c.expected), std::string::npos) << c.file << ": " << checked.error();
  }
  // Checking never creates anything beside the file it reads.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    EXPECT_FALSE(name.ends_with("-journal") || name.ends_with("-wal") || name.ends_with("-shm"))
        << name;
  }
}

TEST(ScheduledSnapshotTest, WritesAPrivateFileInAPrivateFolderAndRotates) {
  TempDir dir;
  fs::path live = goodSnapshot(dir.path(), "live.db");
  fs::path folder = dir.path() / "a" / "backups";
  auto now = at(2026, 12, 17, 5, 14, 0);
  // Eight older daily snapshots and a file of the person's.
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  for (int d = 1; d <= 8; ++d) {
    // The contents are not a database: rotation goes by the name and does not open the files.
    std::ofstream(folder / SnapshotName(BackupSchedule::kDaily, at(2026, 12, d, 5, 0, 0))) << "old";
  }
  std::ofstream(folder / "mine.db") << "mine";

  fs::path file = TakeScheduledSnapshot(live, folder, BackupSchedule::kDaily, now);
  EXPECT_EQ(file, folder / "tessarine_daily.20261217T051400Z.db");
  struct stat st {};
  // A folder that was there keeps its mode; the snapshots in it are owner-only.
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    auto checked = CheckSnapshot(file);
    EXPECT_TRUE(checked.has_value()) << checked.error();
  }
  // Directory order is unspecified, so both lists are sorted before they are compared.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected{"mine.db"};
  // Starts at the 3rd: eight old snapshots and the new one make nine, seven are kept, and the 1st
  // and 2nd go.
  for (int d = 3; d <= 8; ++d) expected.push_back(SnapshotName(BackupSchedule::kDaily, at(2026, 12, d, 5, 0, 0)));
  expected.push_back(file.filename().string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(LatestSnapshot(folder, BackupSchedule::kDaily), now);

  // A folder that cannot be made: the error is thrown and nothing is written elsewhere.
  std::ofstream(dir.path() / "plain-file") << "x";
  // A regular file stands where a parent folder is needed, so creation fails even for root, whom a
  // permission bit would not stop.
  EXPECT_THROW(TakeScheduledSnapshot(live, dir.path() / "plain-file" / "sub",
                                     BackupSchedule::kDaily, now),
               std::exception);
}

TEST(ScheduledSnapshotTest, OnlyFoldersItMakesAreOwnerOnly) {
  TempDir dir;
  fs::path live = goodSnapshot(dir.path(), "live.db");
  struct stat st {};
  // A shared folder (group-writable, set-group-id) keeps its mode.
  fs::path shared = dir.path() / "shared";
  fs::create_directories(shared);
  // Set by chmod because the umask would strip bits from a mode given at creation.
  ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
  fs::path file = TakeScheduledSnapshot(live, shared, BackupSchedule::kDaily, at(2026, 12, 17, 5, 0, 0));
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  // The mask takes in the set-group-id bit, which 0777 would let vanish unnoticed.
  EXPECT_EQ(st.st_mode & 07777, 02775u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A folder it makes, with the parents it makes, is owner-only; a parent that was there
  // keeps its mode.
  fs::path made = shared / "new" / "backups";
  file = TakeScheduledSnapshot(live, made, BackupSchedule::kDaily, at(2026, 12, 17, 5, 0, 0));
  for (const fs::path& p : {made, made.parent_path()}) {
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // Compares permission bits alone, since on Linux a folder made inside a set-group-id folder
    // inherits that bit.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  // Looked at again because making folders inside it is where a change to the parent's mode could
  // slip in.
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02775u);
}

}  // namespace
}  // namespace tessarine::schema
