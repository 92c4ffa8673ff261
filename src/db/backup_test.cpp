// Tests of the backup engine: snapshot paths, copies of a populated database, the stream
// copy, a live file locked against readers, and connection release after failures.
#include "db/backup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "db/test_support.hpp"

namespace tessarine::db {
namespace {

using testing::LogCapture;
using testing::OpenTestDatabase;
using testing::TempDir;

// Runs the backup engine on real SQLite files and judges the results from outside it: rows through
// a separate read-only connection, bytes through readFile, messages through LogCapture. The
// fixture opens a live database in a temporary folder, populate() commits rows to it, and a test
// then copies it with Backup, BackupTo or BackupFile. Tests of failures look at the connection
// count as well, because a handle left open would not show in the files.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The rows of `table` in `file` as "a|b|c" lines, read with the plain library.
std::vector<std::string> rowsOf(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // sqlite3_exec takes a plain function pointer, so the lambda captures nothing and gets the
  // vector through the void pointer.
  sqlite3_exec(
      db, sql.c_str(),
      [](void* p, int n, char** values, char**) {
        std::string line;
        // SQLite passes a null pointer for a NULL column, from which no string may be built, so
        // the word NULL stands in: "user0|NULL".
        for (int i = 0; i < n; ++i)
          line += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
        static_cast<std::vector<std::string>*>(p)->push_back(line);
        // Any other value would make SQLite stop the query after this row.
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

class BackupTest : public ::testing::Test {
 protected:
  // The order of these three members matters: the database is opened inside tmp_, and liveFile_ is
  // read from live_. Destruction runs the other way, so the database closes before its folder
  // goes.
  TempDir tmp_;
  std::unique_ptr<Database> live_ = OpenTestDatabase(tmp_.path());
  std::filesystem::path liveFile_ = live_->Config().DbName;

  // Adds `n` rows in one transaction, with distinct users: i = 2 gives "user2" and ["2"]. The
  // commit makes them visible to the other connections that copy and count them.
  void populate(int n) {
    Transaction tx(*live_);
    for (int i = 0; i < n; ++i) {
      tx.DB().Exec("INSERT INTO recent_data (user_id, entity, recent) VALUES (?, 'team', ?)",
                   {"user" + std::to_string(i), "[\"" + std::to_string(i) + "\"]"});
    }
    tx.Commit();
  }
};

TEST(BackupFileTest, EachSnapshotInItsOwnNewFolder) {
  auto a = GenBackupFile();
  auto b = GenBackupFile();
  EXPECT_NE(a.parent_path(), b.parent_path());
  for (const auto& p : {a, b}) {
    EXPECT_EQ(p.filename(), "snapshot.db");
    EXPECT_TRUE(p.parent_path().filename().string().starts_with("db"));
    EXPECT_TRUE(std::filesystem::is_directory(p.parent_path()));
    // Only the folder is made; the snapshot file appears when a backup is written to the path.
    EXPECT_FALSE(std::filesystem::exists(p));
    struct stat st {};
    ASSERT_EQ(::stat(p.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);
    std::filesystem::remove_all(p.parent_path());
  }
}

TEST_F(BackupTest, SnapshotOfPopulatedDatabaseHasSameTablesAndRows) {
  populate(500);
  LogCapture logs;
  auto snapshot = tmp_.path() / "copy.db";
  Backup(liveFile_, snapshot);
  // Both queries are sorted, as the lists are compared element by element and SQL promises no
  // order without it.
  const std::string tables = "SELECT name FROM sqlite_master ORDER BY name";
  const std::string rows = "SELECT * FROM recent_data ORDER BY user_id";
  EXPECT_EQ(rowsOf(snapshot, tables), rowsOf(liveFile_, tables));
  EXPECT_EQ(rowsOf(snapshot, rows), rowsOf(liveFile_, rows));
  // Two empty lists would also be equal, so the count shows that rows were really copied and read.
  EXPECT_EQ(rowsOf(snapshot, rows).size(), 500u);
  EXPECT_TRUE(logs.HasPlain("starting backup process for " + liveFile_.string()));
  EXPECT_TRUE(logs.HasPlain("db backup successful"));
  EXPECT_EQ(BackupConnectionCount(), 0u);
}

TEST_F(BackupTest, ExistingDatabaseAtDestinationIsReplaced) {
  auto dest = tmp_.path() / "old.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dest.c_str(), &db), SQLITE_OK);
  // The old file gets a table the live database lacks; finding it afterwards would mean the backup
  // had merged the two instead of replacing the old one.
  sqlite3_exec(db, "CREATE TABLE stale (x); INSERT INTO stale VALUES (1);", nullptr, nullptr,
               nullptr);
  sqlite3_close(db);
  populate(3);
  Backup(liveFile_, dest);
  EXPECT_TRUE(rowsOf(dest, "SELECT name FROM sqlite_master WHERE name = 'stale'").empty());
  EXPECT_EQ(rowsOf(dest, "SELECT count(*) FROM recent_data"), std::vector<std::string>{"3"});
}

TEST_F(BackupTest, BackupToStreamGivesTheSnapshotBytes) {
  populate(50);
  LogCapture logs;
  std::ostringstream out;
  BackupTo(liveFile_, out);
  // The snapshot named in the log line is left in its temporary folder.
  std::string snapshot;
  for (const auto& line : logs.plain()) {
    if (line.starts_with("copying ") && line.ends_with(" to user selected file...")) {
      // The path is what remains between "copying ", 8 characters, and " to user selected
      // file...", 25 characters.
      snapshot = line.substr(8, line.size() - 8 - 25);
    }
  }
  ASSERT_FALSE(snapshot.empty());
  EXPECT_EQ(out.str(), readFile(snapshot));
  // readFile gives an empty string for a file it cannot open, so equality alone could pass with
  // nothing copied.
  EXPECT_FALSE(out.str().empty());
  std::filesystem::remove_all(std::filesystem::path(snapshot).parent_path());
}

// BackupFile writes the chosen file and nothing else: the folder holds exactly the chosen
// file afterwards (no temporary file, no journal), owner-only also where a file of another
// mode was replaced, and the system's temporary folder gains nothing.
TEST_F(BackupTest, BackupFileWritesOnlyTheChosenFileOwnerOnly) {
  populate(20);
  auto folder = tmp_.path() / "chosen";
  std::filesystem::create_directory(folder);
  auto dest = folder / "backup.db";
  // The temporary folder as the process sees it, private to this test: tests running beside
  // it (a stream backup among them) make their own entries in the system's.
  auto privateTmp = tmp_.path() / "tmp";
  std::filesystem::create_directory(privateTmp);
  const char* oldTmp = std::getenv("TMPDIR");
  // Copied before setenv runs, since changing the environment may invalidate the pointer getenv
  // returned.
  std::string keptTmp = oldTmp == nullptr ? "" : oldTmp;
  ::setenv("TMPDIR", privateTmp.c_str(), 1);
  // Restores TMPDIR in its destructor, so that a failed ASSERT, which returns from the test at
  // once, cannot leave later tests in this process with a removed folder. `had` tells an unset
  // variable from an empty one.
  struct RestoreTmp {
    std::string kept;
    bool had;
    ~RestoreTmp() { had ? ::setenv("TMPDIR", kept.c_str(), 1) : ::unsetenv("TMPDIR"); }
  } restoreTmp{keptTmp, oldTmp != nullptr};
  // If the library did not follow TMPDIR, the entry lists below would watch the wrong folder.
  ASSERT_EQ(std::filesystem::temp_directory_path(), privateTmp);
  auto tmpEntries = [] {
    std::set<std::string> names;
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
      names.insert(e.path().filename().string());
    return names;
  };
  // The order counts: the first pass needs a folder without the file, and the second overwrites
  // what the first made.
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing a 0644 file" : "a new file");
    if (replacing) {
      std::ofstream(dest) << "an old file";
      // The file from the first pass is already 0600 and keeps that mode when rewritten. Widening
      // it to 0644 makes the later check for 0600 mean something.
      std::filesystem::permissions(dest, std::filesystem::perms(0644));
    }
    auto before = tmpEntries();
    BackupFile(liveFile_, dest);
    std::vector<std::string> inFolder;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      inFolder.push_back(e.path().filename().string());
    EXPECT_EQ(inFolder, std::vector<std::string>{"backup.db"});
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(rowsOf(dest, "SELECT count(*) FROM recent_data"), std::vector<std::string>{"20"});
    auto after = tmpEntries();
    std::vector<std::string> added;
    // set_difference needs sorted input, which the two sets provide.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(added.empty()) << added.front();
  }
}

// A failed backup leaves the chosen file as it was and no temporary file beside it.
TEST_F(BackupTest, FailedBackupFileLeavesTheOldFileAndNothingElse) {
  auto folder = tmp_.path() / "chosen";
  std::filesystem::create_directory(folder);
  auto dest = folder / "backup.db";
  std::ofstream(dest) << "the previous backup";
  // BackupFile makes its temporary file before it opens the source, so a missing source exercises
  // the removal of that file.
  EXPECT_ANY_THROW(BackupFile(tmp_.path() / "missing.db", dest));
  EXPECT_EQ(readFile(dest), "the previous backup");
  size_t entries = 0;
  // One entry means the old backup alone: a leftover temporary file would be hidden by its leading
  // dot but still counted here.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u);
  // A folder that cannot take the temporary file: an error, nothing written.
  EXPECT_THROW(BackupFile(liveFile_, tmp_.path() / "no-such-folder" / "b.db"), std::runtime_error);
  EXPECT_EQ(BackupConnectionCount(), 0u);
}

TEST_F(BackupTest, BackupOntoTheLiveFileOrItsLogIsRefused) {
  populate(3);
  std::string before = readFile(liveFile_);
  // A second name for the live file, which comparing path text alone would not catch.
  std::filesystem::create_symlink(liveFile_, tmp_.path() / "other-name.db");
  // The last path has a "." in the middle, so it spells the live file differently without any
  // link.
  for (const std::filesystem::path& dest :
       {liveFile_, std::filesystem::path(liveFile_.string() + "-wal"),
        std::filesystem::path(liveFile_.string() + "-shm"), tmp_.path() / "other-name.db",
        liveFile_.parent_path() / "." / liveFile_.filename()}) {
    try {
      BackupFile(liveFile_, dest);
      // Reached only when BackupFile returns normally; the loop goes on, so one run reports each
      // accepted path.
      ADD_FAILURE() << "accepted " << dest;
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("is the database Tessarine is using now"));
      EXPECT_THAT(e.what(), ::testing::HasSubstr("Nothing was written"));
    }
  }
  EXPECT_EQ(readFile(liveFile_), before);
  EXPECT_EQ(rowsOf(liveFile_, "SELECT count(*) FROM recent_data"), std::vector<std::string>{"3"});
  // A file beside it with a similar name is fine.
  EXPECT_NO_THROW(BackupFile(liveFile_, liveFile_.string() + ".copy"));
}

TEST_F(BackupTest, LockedLiveFileFailsNotDoneThenLaterBackupSucceeds) {
  // A live file in rollback-journal mode held under an exclusive lock: readers are shut out.
  auto lockedFile = tmp_.path() / "locked.db";
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(lockedFile.c_str(), &holder), SQLITE_OK);
  // The exclusive transaction stays open on `holder` while Backup runs. Rows 1 and 2 are
  // committed, and row 3 is pending.
  ASSERT_EQ(sqlite3_exec(holder,
                         "CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);"
                         "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
                         "INSERT INTO t VALUES (3);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::string before = readFile(lockedFile);

  LogCapture logs;
  auto dest = tmp_.path() / "copy.db";
  try {
    // The engine's connections have no busy timeout, so the copy step gives up at once and this
    // call does not wait for `holder`.
    Backup(lockedFile, dest);
    FAIL() << "backup succeeded on a locked file";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "backup unexpectedly not done");
  }
  EXPECT_TRUE(logs.HasPlain("backup unexpectedly not done"));
  EXPECT_EQ(BackupConnectionCount(), 0u);
  EXPECT_EQ(readFile(lockedFile), before);

  // The rollback drops row 3, which is why the later copy holds 2 rows and not 3.
  sqlite3_exec(holder, "ROLLBACK; PRAGMA locking_mode=NORMAL; SELECT 1;", nullptr, nullptr,
               nullptr);
  sqlite3_close(holder);
  // The failed call had already created `dest` before its copy step, so this one also shows that
  // such a leftover does not block a retry.
  Backup(lockedFile, dest);
  EXPECT_EQ(rowsOf(dest, "SELECT count(*) FROM t"), std::vector<std::string>{"2"});
  EXPECT_EQ(BackupConnectionCount(), 0u);
}

// The paths are functions because they depend on the fixture's folder, and one of them also
// creates a file when called. The log is matched by prefix, as the text after it is the error's
// own.
struct FailureCase {
  const char* name;
  std::function<std::filesystem::path(const std::filesystem::path&)> source;
  std::function<std::filesystem::path(const std::filesystem::path&)> dest;
  const char* logPrefix;
};

// The cases fail at successive stages: opening the source, opening the destination with the source
// already open, and copying with both open. The text file gets as far as the copy because opening
// it and the "SELECT 1" ping do not read its content.
TEST_F(BackupTest, FailuresAreLoggedAndReleaseEveryConnection) {
  const FailureCase cases[] = {
      {"missing live file", [](auto& d) { return d / "absent.db"; },
       [](auto& d) { return d / "c1.db"; }, "backup error "},
      {"destination folder missing", [&](auto&) { return liveFile_; },
       [](auto& d) { return d / "no" / "such" / "c2.db"; }, "backup error "},
      {"destination not a database", [&](auto&) { return liveFile_; },
       [](auto& d) {
         // The stream is a temporary and closes here, so the text is in the file before Backup
         // opens it.
         std::ofstream(d / "text.db") << "this is plainly not an SQLite database file, at all.";
         return d / "text.db";
       },
       "error taking backup "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    EXPECT_THROW(Backup(c.source(tmp_.path()), c.dest(tmp_.path())), DbError);
    EXPECT_EQ(BackupConnectionCount(), 0u);
    bool logged = false;
    // One matching line is enough, since Backup logs its starting line before the failure.
    for (const auto& l : logs.plain()) logged |= l.starts_with(c.logPrefix);
    EXPECT_TRUE(logged) << c.logPrefix;
  }
  // A following backup succeeds.
  Backup(liveFile_, tmp_.path() / "after.db");
  EXPECT_EQ(BackupConnectionCount(), 0u);
}

}  // namespace
}  // namespace tessarine::db
