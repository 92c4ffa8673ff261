// Tests of the database connection: settings, start-up, pool settings, errors,
// transactions, the statement log and concurrent writers.
//   DbConfigTest      GetConfig cases
//   DbInitTest        OpenAtStart: folder, file, log line, settings text; the write-ahead log
//                     folded
//   DbConnectionTest  connection settings, errors, transactions
//   DbStatementLogTest values inlined or not, secrets, caller, rows
//   DbConcurrencyTest many writers at once
#include "db/db.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "core/settings.hpp"
#include "db/entity.hpp"
#include "db/init.hpp"
#include "db/test_support.hpp"
#include "db/user.hpp"

namespace tessarine::db {
namespace {

using ::testing::HasSubstr;
using testing::LogCapture;
using testing::InWriteTransaction;
using testing::OpenTestDatabase;
using testing::TempDir;

// ---- GetConfig ----

TEST(DbConfigTest, ParsesEveryMember) {
  // The text also holds "extra", which no expectation looks at: a member GetConfig does not know
  // must not make it fail.
  DbConfig c =
      GetConfig(R"({"type":"mysql","host":"h","port":3306,"user":"u","dbName":"d","extra":1,)"
                R"("driverOptions":{"connection":{"socketPath":"/tmp/s"}}})");
  EXPECT_EQ(c.Type, "mysql");
  EXPECT_EQ(c.Host, "h");
  EXPECT_EQ(c.Port, 3306);
  EXPECT_EQ(c.User, "u");
  EXPECT_EQ(c.DbName, "d");
  EXPECT_EQ(c.DriverOptions.Connection.SocketPath, "/tmp/s");
}

TEST(DbConfigTest, EmptyTextIsNotSet) {
  // The message itself is compared, so the error is caught by hand; FAIL() ends the test when
  // GetConfig returns normally.
  try {
    GetConfig("");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "DB_CONFIG is not set");
  }
}

TEST(DbConfigTest, MalformedTextIsLoggedAndFails) {
  LogCapture logs;
  // The bare quote after /a closes the JSON string early, and the b that follows it makes the text
  // malformed.
  const std::string text = R"({ "type": "sqlite", "dbName": "/a"b/tessarine.db" })";
  EXPECT_THROW(GetConfig(text), std::runtime_error);
  EXPECT_TRUE(logs.HasPlain("Error parsing dbconfig " + text));
}

// ---- OpenAtStart ----

core::Settings settingsIn(const std::filesystem::path& dir) {
  core::Settings s;
  s.ConfigDir = dir;
  return s;
}

TEST(DbInitTest, FirstStartCreatesFolderAndFile) {
  TempDir tmp;
  LogCapture logs;
  // Only the parent of this folder exists here, so OpenAtStart has to create the folder itself
  // before SQLite can create a file in it.
  auto dir = tmp.path() / "tessarine";
  auto db = OpenAtStart(settingsIn(dir));
  ASSERT_NE(db, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The folder's mode is compared exactly, as 0700. The mask for the file below is 0077, which
  // looks only at the bits of group and others and leaves the owner's own bits open.
  EXPECT_EQ(st.st_mode & 0777, 0700);
  auto file = dir / "tessarine.db";
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0) << "database file must be owner-only";
  EXPECT_TRUE(logs.HasPlain("connecting to db " + file.string() + " successful"));

  // The settings text is read back through GetConfig, so whatever OpenAtStart writes must stay
  // parseable by it. The server members have no use for a file and must come back as zero or
  // empty.
  DbConfig c = GetConfig(db->ConfigText());
  EXPECT_EQ(c.Type, "sqlite");
  EXPECT_EQ(c.DbName, file.string());
  EXPECT_EQ(c.Port, 0);
  EXPECT_EQ(c.Host, "");
  EXPECT_EQ(c.User, "");
  EXPECT_EQ(c.DriverOptions.Connection.SocketPath, "");
  EXPECT_EQ(db->Config().DbName, file.string());
}

TEST(DbInitTest, PathWithQuoteStillGivesWorkingConfig) {
  TempDir tmp;
  // The folder name holds a quote and a backslash, both of which JSON needs escaped. Pasted into
  // the settings text unescaped, they would break the parse or yield another path.
  auto dir = tmp.path() / "we\"ird\\name";
  auto db = OpenAtStart(settingsIn(dir));
  DbConfig c = GetConfig(db->ConfigText());
  EXPECT_EQ(c.DbName, (dir / "tessarine.db").string());
  db->Ping();
}

// Two processes starting at once on a new file: one of them is still writing its first
// transaction (before the file has a write-ahead log) when the other opens it. The switch to
// the log is refused at once by SQLite, without the busy timeout; opening waits instead.
TEST(DbInitTest, OpeningWaitsForAWriterOfANewFile) {
  TempDir tmp;
  auto dir = tmp.path() / "tessarine";
  std::filesystem::create_directories(dir);
  auto file = dir / "tessarine.db";
  // A bare SQLite connection plays the other process. It bypasses Database, so none of the
  // connection settings are applied to it.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  // CREATE TABLE commits by itself; BEGIN IMMEDIATE then takes the write lock, and the uncommitted
  // INSERT keeps it held until the thread below commits.
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t (a); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::thread committer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  std::unique_ptr<Database> db;
  // An exception leaving the test here would destroy a thread that is still joinable, which ends
  // the whole process. EXPECT_NO_THROW records the failure and lets the join below run.
  EXPECT_NO_THROW(db = Database::Open({.Type = "sqlite", .DbName = file.string()}, {}));
  // The thread uses the other connection, so it is joined before that connection is closed, and
  // both come before the ASSERT that may leave the test early.
  committer.join();
  sqlite3_close(other);
  ASSERT_NE(db, nullptr);
  std::string mode;
  int64_t rows = 0;
  db->Root().Query("PRAGMA journal_mode", {}, [&](const Row& r) { mode = r.Text(0); });
  db->Root().Query("SELECT count(*) FROM t", {}, [&](const Row& r) { rows = r.Int(0); });
  // The log mode shows that the switch took place in the end; the one row shows that the other
  // writer's commit survived it.
  EXPECT_EQ(mode, "wal");
  EXPECT_EQ(rows, 1);
}

// Closing the pool's idle connections folds the write-ahead log into the file: -wal and -shm
// are gone, a leased connection stays open (and its log with it), and the pool serves on.
TEST(DbInitTest, ClosingIdleConnectionsRemovesTheLog) {
  TempDir tmp;
  auto file = tmp.path() / "pool.db";
  auto db = Database::Open({.Type = "sqlite", .DbName = file.string()}, {});
  db->Root().Exec("CREATE TABLE t (x INTEGER)");
  db->Root().Exec("INSERT INTO t VALUES (1)");
  auto wal = file.string() + "-wal", shm = file.string() + "-shm";
  ASSERT_TRUE(std::filesystem::exists(wal));
  {
    // The lease takes one connection out of the idle ones. CloseIdle returns the number of
    // connections left open, so it gives 1 here and 0 once the block has ended and handed the
    // connection back.
    auto held = db->Acquire();
    EXPECT_EQ(db->CloseIdle(), 1u) << "the leased connection stays open";
    EXPECT_TRUE(std::filesystem::exists(wal));
  }
  EXPECT_EQ(db->CloseIdle(), 0u);
  // SQLite removes both files when the last connection to the database closes. This must be
  // checked before the query below, which needs a new connection and so brings the log back.
  EXPECT_FALSE(std::filesystem::exists(wal));
  EXPECT_FALSE(std::filesystem::exists(shm));
  int64_t rows = 0;
  db->Root().Query("SELECT count(*) FROM t", {}, [&](const Row& r) { rows = r.Int(0); });
  EXPECT_EQ(rows, 1);
}

// The frames in the write-ahead log and how many of them are folded into the file, as the
// log's shared index (the -shm file) tells them: its header's mxFrame and its checkpoint
// record's nBackfill.
struct LogState {
  uint32_t frames = 0;
  uint32_t folded = 0;
};

// Reads the index file directly, because asking through a connection would be a further statement,
// and the test is about folding without one. A missing or short file gives 0 and 0. No lock is
// taken, so the two numbers may come from different moments, and callers read again until they
// agree.
LogState logState(const std::filesystem::path& file) {
  std::ifstream in(file.string() + "-shm", std::ios::binary);
  // The buffer ends just after the last value needed: two 48-byte copies of the header fill bytes
  // 0 to 95, and nBackfill takes bytes 96 to 99. mxFrame is at byte 16 of the first copy. Both are
  // in the machine's own byte order, so a plain memcpy reads them.
  char head[100] = {};
  in.read(head, sizeof head);
  LogState s;
  if (in.gcount() == sizeof head) {
    std::memcpy(&s.frames, head + 16, 4);
    std::memcpy(&s.folded, head + 96, 4);
  }
  return s;
}

// Large commits are folded into the file without a further statement or a close, and the log
// starts over instead of growing: six 4 MB rewrites of one row leave a log of about one.
// Closing the idle connections right after one still folds and removes the log.
TEST(DbInitTest, LargeCommitsAreFoldedIntoTheFile) {
  TempDir tmp;
  auto file = tmp.path() / "fold.db";
  auto db = Database::Open({.Type = "sqlite", .DbName = file.string()}, {});
  db->Root().Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB NOT NULL)");
  db->Root().Exec("INSERT INTO t VALUES (1, x'00')");
  constexpr size_t kBytes = size_t{4} << 20;
  // Each round writes another letter, from 'a' to 'f', so every commit changes the content and the
  // value read back at the end tells which one was last.
  for (int i = 0; i < 6; ++i) {
    db->Root().Exec("UPDATE t SET data = ? WHERE id = 1",
                    {Value::Bytes(std::string(kBytes, static_cast<char>('a' + i)))});
    // The folding happens apart from the commit, so the test polls for it. The deadline turns a
    // fold that never comes into a failed assertion instead of an endless loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    LogState s = logState(file);
    // The check for frames above 0 matters: an index that could not be read gives 0 and 0, which
    // would otherwise pass as fully folded.
    while (!(s.frames > 0 && s.folded == s.frames) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      s = logState(file);
    }
    // With SQLite's default pages of 4096 bytes, 4194304 bytes fill 1024 pages, so a commit of
    // this size leaves more than 1000 frames.
    ASSERT_GT(s.frames, 1000u) << "commit " << i;
    ASSERT_EQ(s.folded, s.frames) << "commit " << i << " folded into the file";
    // The main file reaches the size of the value only after the pages have been moved out of the
    // log.
    EXPECT_GE(std::filesystem::file_size(file), kBytes);
  }
  // Six rewrites laid end to end would take at least 24 MB. The bound of 12 MB leaves room for
  // some overlap between a commit and the fold before it, but not for a log that keeps growing.
  EXPECT_LT(std::filesystem::file_size(file.string() + "-wal"), 3 * kBytes);
  std::string back;
  db->Root().Query("SELECT data FROM t WHERE id = 1", {}, [&](const Row& r) { back = r.Text(0); });
  EXPECT_EQ(back, std::string(kBytes, 'f'));
  // Closing right after a large commit, its fold perhaps under way, still leaves the file
  // whole.
  db->Root().Exec("UPDATE t SET data = ? WHERE id = 1", {Value::Bytes(std::string(kBytes, 'z'))});
  EXPECT_EQ(db->CloseIdle(), 0u);
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  db->Root().Query("SELECT data FROM t WHERE id = 1", {}, [&](const Row& r) { back = r.Text(0); });
  EXPECT_EQ(back, std::string(kBytes, 'z'));
}

TEST(DbInitDeathTest, UnopenableDatabaseEndsTheProcess) {
  // The style is a process-wide flag, so a copy is kept and put back at the end for the tests that
  // run later. "threadsafe" runs the test program anew for the child instead of continuing from a
  // bare fork, which matters when other threads may exist.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir tmp;
  // A folder where the file should be: SQLite cannot open it.
  std::filesystem::create_directories(tmp.path() / "tessarine" / "tessarine.db");
  // The process must leave through an exit with code 1, not through a signal, and the pattern is
  // matched against what it wrote to stderr.
  EXPECT_EXIT(OpenAtStart(settingsIn(tmp.path() / "tessarine")), ::testing::ExitedWithCode(1),
              "unable to open database file");
  GTEST_FLAG_SET(death_test_style, style);
}

// DB_TYPE is read against the build's dialects: an unknown one ends start-up naming them; a
// server one without its account ends it naming the setting; "sqlite" opens the file.
TEST(DbInitDeathTest, DatabaseTypeFromTheEnvironment) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir tmp;
  // Builds settings with only the given variables in their environment, so what is set on the
  // machine running the tests plays no part in the cases.
  auto with = [&](std::map<std::string, std::string> env) {
    core::Settings s = settingsIn(tmp.path() / "tessarine");
    s.env = core::Environment(std::move(env));
    return s;
  };
  EXPECT_EXIT(OpenAtStart(with({{"DB_TYPE", "oracle"}}), DbSource::kEnvironment),
              ::testing::ExitedWithCode(1), "DB_TYPE: \"oracle\" is neither sqlite nor mysql");
  EXPECT_EXIT(OpenAtStart(with({{"DB_TYPE", "mysql"}}), DbSource::kEnvironment),
              ::testing::ExitedWithCode(1), "DB_USER is not set");
  GTEST_FLAG_SET(death_test_style, style);
  // This opening is expected to succeed, so it runs in the test process itself, after the style
  // has been put back.
  auto db = OpenAtStart(with({{"DB_TYPE", "sqlite"}}), DbSource::kEnvironment);
  // The addresses are compared: the database must refer to the one SqliteDialect object, not to an
  // equal copy.
  EXPECT_EQ(&db->Dialect(), &SqliteDialect());
  EXPECT_EQ(db->Config().Type, "sqlite");
}

// ---- connections, errors, transactions ----

class DbConnectionTest : public ::testing::Test {
 protected:
  // The order of these two members matters. db_ is opened in the folder of tmp_, so tmp_ must be
  // built first, and since members are destroyed in reverse, the database closes before its folder
  // object goes.
  TempDir tmp_;
  std::unique_ptr<Database> db_ = OpenTestDatabase(tmp_.path());

  // A table name cannot be a bound parameter, so it is put into the text, in backquotes. The count
  // runs on the root handle and so sees only what has been committed.
  int64_t count(std::string_view table) {
    int64_t n = 0;
    db_->Root().Query("SELECT count(*) FROM `" + std::string(table) + "`", {},
                      [&](const Row& r) { n = r.Int(0); });
    return n;
  }
  // Takes the handle from the caller, so the same helper writes directly, inside a Transaction or
  // through a context. Emails must differ between calls, as the column has a unique index.
  void insertUser(const Handle& h, std::string email) {
    User u;
    u.Name = "n";
    u.Email = std::move(email);
    u.Role = "editor";
    Insert(h, u);
  }
};

TEST_F(DbConnectionTest, EveryConnectionHasTheSettings) {
  // Hold several connections at once so that fresh ones are opened.
  std::vector<Database::Lease> leases;
  // A lease that is kept cannot be handed out again, so each round gets another connection.
  for (int i = 0; i < 3; ++i) leases.push_back(db_->Acquire());
  for (auto& lease : leases) {
    // The handle is bound to the leased connection. The busy timeout, synchronous and mmap_size
    // belong to a single connection in SQLite, so asking just one would say nothing of the others.
    Handle h(*db_, lease.conn(), {});
    std::string mode;
    int64_t timeout = 0, sync = -1, mmap = 0;
    h.Query("PRAGMA journal_mode", {}, [&](const Row& r) { mode = r.Text(0); });
    h.Query("PRAGMA busy_timeout", {}, [&](const Row& r) { timeout = r.Int(0); });
    h.Query("PRAGMA synchronous", {}, [&](const Row& r) { sync = r.Int(0); });
    h.Query("PRAGMA mmap_size", {}, [&](const Row& r) { mmap = r.Int(0); });
    EXPECT_EQ(mode, "wal");
    EXPECT_EQ(timeout, 5000);
    EXPECT_EQ(sync, 1);          // NORMAL
    EXPECT_EQ(mmap, 0);  // no memory map: pages read stay out of the resident size
  }
}

struct ErrorCase {
  const char* name;
  const char* sql;
  DbError::Kind kind;
  int code;
};

TEST_F(DbConnectionTest, ErrorsAreClassified) {
  auto h = db_->Root();
  h.Exec("INSERT INTO recent_data (user_id, entity, recent) VALUES ('u', 'team', '[]')");
  insertUser(h, "a@x");
  // The stored user gets an iid, which the row of the unique index case below does not name, so
  // the email is what the two clash on.
  h.Exec("UPDATE `user` SET iid = 'g1' WHERE email = 'a@x'");
  // The codes are SQLite's extended ones. A broken constraint has 19 in the low byte and its sort
  // above it: 19 + 6 * 256 = 1555 for a primary key, 19 + 8 * 256 = 2067 for a unique index, 19 +
  // 5 * 256 = 1299 for NOT NULL. Two different codes thus map to kDuplicateKey.
  const ErrorCase cases[] = {
      {"primary key", "INSERT INTO recent_data (user_id, entity, recent) VALUES ('u','team','[]')",
       DbError::Kind::kDuplicateKey, 1555},
      {"unique index",
       "INSERT INTO `user` (id, created_date, created_by_id, updated_date, "
       "updated_by_id, name, email, role) VALUES ('x', '', '', '', '', 'n', "
       "'a@x', 'r')",
       DbError::Kind::kDuplicateKey, 2067},
      {"not null", "INSERT INTO recent_data (user_id, entity, recent) VALUES ('v', 'team', NULL)",
       DbError::Kind::kInvalidValue, 1299},
      {"syntax", "INSERT INTO nowhere VALUES (1)", DbError::Kind::kOther, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      h.Exec(c.sql);
      // ADD_FAILURE does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.code(), c.code);
    }
  }
}

TEST_F(DbConnectionTest, DuplicateEmailAndGoogleSubjectAreDuplicateKeys) {
  auto h = db_->Root();
  User a;
  a.Name = "A";
  a.Email = "same@x";
  a.Iid = "google-1";
  a.Role = "editor";
  Insert(h, a);

  // Each copy shares exactly one of the two unique values with the stored account, so each index
  // is tested alone.
  User sameEmail = a;
  sameEmail.Iid = "google-2";
  User sameIid = a;
  sameIid.Email = "other@x";
  for (User* u : {&sameEmail, &sameIid}) {
    try {
      Insert(h, *u);
      ADD_FAILURE() << "second account stored";
    } catch (const DbError& e) {
      EXPECT_TRUE(e.IsDuplicateKey()) << e.what();
      // 2067 is the clash on a unique index; a clash on the primary key would give 1555. The
      // copies were made after the first insert, and this shows that their id is not what gets
      // them refused.
      EXPECT_EQ(e.code(), 2067);
    }
  }
  // Many accounts without a Google subject are fine.
  insertUser(h, "b@x");
  insertUser(h, "c@x");
  // The three are the first account and the two just added; the refused ones left no row.
  EXPECT_EQ(count("user"), 3);
}

TEST_F(DbConnectionTest, MissingRecordIsNotFound) {
  try {
    Get<User>(db_->Root(), "0123456789abcdef0123456789abcdef");
    FAIL() << "no error";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.IsNotFound());
    EXPECT_STREQ(e.what(), "record not found");
  }
}

TEST_F(DbConnectionTest, TransactionRollsBackUnlessCommitted) {
  {
    Transaction tx(*db_);
    insertUser(tx.DB(), "gone@x");
  }
  // The block has ended, so the transaction's destructor has run without a Commit and the insert
  // must be undone.
  EXPECT_EQ(count("user"), 0);
  {
    Transaction tx(*db_);
    insertUser(tx.DB(), "kept@x");
    tx.Commit();
  }
  EXPECT_EQ(count("user"), 1);
}

TEST_F(DbConnectionTest, RetriedTransactionRollsBackOnRefusal) {
  // The insert comes before the throw, so the count of 0 shows a rollback rather than a statement
  // that never ran. The error must also reach the caller with its type unchanged.
  EXPECT_THROW(InWriteTransaction(*db_,
                                  [&](const core::Context& c) {
                                    insertUser(GetDB(c), "one@x");
                                    throw core::ApiError(core::Refusal::kInvalidLogin);
                                  }),
               core::ApiError);
  EXPECT_EQ(count("user"), 0);

  InWriteTransaction(*db_, [&](const core::Context& c) {
    // Statements through the context's handle run inside the transaction.
    EXPECT_TRUE(GetDB(c).InTransaction());
    insertUser(GetDB(c), "two@x");
    insertUser(GetDB(c), "three@x");
  });
  EXPECT_EQ(count("user"), 2);
}

TEST_F(DbConnectionTest, GetDBWithoutDatabaseFails) {
  EXPECT_THROW(GetDB(core::Context()), DbError);
  // A context that has a database but no transaction gives a handle that works outside one.
  EXPECT_FALSE(GetDB(WithDatabase({}, *db_)).InTransaction());
}

TEST_F(DbConnectionTest, StoredStampReadsBackEqual) {
  Time now = Now();
  // The stamp is stored in user_id simply because that column takes text; the same column is then
  // read both as text and as a time.
  db_->Root().Exec("INSERT INTO recent_data (user_id, entity, recent) VALUES (?, 'x', '[]')",
                   {now});
  std::string stored;
  Time back;
  db_->Root().Query("SELECT user_id FROM recent_data", {}, [&](const Row& r) {
    stored = r.Text(0);
    back = r.TimeAt(0);
  });
  EXPECT_EQ(stored, FormatDbTime(now));
  // Equality holds only if Now() carries no finer precision than FormatDbTime writes; otherwise
  // the time read back would be cut short.
  EXPECT_EQ(back, now);
}

// ---- statement log ----

TEST(DbStatementLogTest, ValuesInlinedOutsideProductionSecretsNever) {
  struct Case {
    bool production;
    const char* expect;
  };
  // Outside production the values stand in the text, with the quote in O'Brien doubled as in an
  // SQL literal and the secret shown as ***. In production the marks remain and no value appears.
  const Case cases[] = {
      {false, "UPDATE `user` SET name = 'O''Brien', password = *** WHERE id = 'x' AND version = 3"},
      {true, "UPDATE `user` SET name = ?, password = ? WHERE id = ? AND version = ?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.production);
    TempDir tmp;
    LogCapture logs;
    auto db = OpenTestDatabase(tmp.path(), logs.sink(), c.production);
    // No user with the id x exists, so the statement changes nothing and its entry must say
    // [rows:0].
    db->Root().Exec("UPDATE `user` SET name = ?, password = ? WHERE id = ? AND version = ?",
                    {"O'Brien", Secret{"hash-value"}, "x", 3});
    auto entries = logs.statements();
    ASSERT_FALSE(entries.empty());
    const std::string& e = entries.back();
    EXPECT_TRUE(e.starts_with("\r\n"));
    // The entry names the place of the caller, so the file found must be this one and not the one
    // that runs the statement.
    EXPECT_THAT(e, HasSubstr("db/db_test.cpp:"));
    EXPECT_THAT(e, HasSubstr("[rows:0]"));
    EXPECT_THAT(e, HasSubstr(c.expect));
    EXPECT_THAT(e, ::testing::Not(HasSubstr("hash-value")));
    EXPECT_THAT(e, ::testing::ContainsRegex("\\[[0-9]+\\.[0-9][0-9][0-9]ms\\]"));
  }
}

TEST(DbStatementLogTest, PasswordColumnIsNeverLogged) {
  TempDir tmp;
  LogCapture logs;
  auto db = OpenTestDatabase(tmp.path(), logs.sink());
  User u;
  u.Name = "n";
  u.Email = "e@x";
  u.Role = "editor";
  u.Password = "$2a$12$secret-hash";
  Insert(db->Root(), u);
  u.Password = "$2a$12$another-hash";
  // Only the listed column is written. The password is a plain member of User here, so it must be
  // treated as a secret without the caller wrapping it in Secret.
  Update(db->Root(), u, {"password"});
  auto got = Get<User>(db->Root(), u.Id);
  EXPECT_EQ(got.Password, "$2a$12$another-hash");
  int withStars = 0;
  for (const auto& e : logs.statements()) {
    // Both passwords contain "hash", so this one search covers them in every entry, including that
    // of the Get above.
    EXPECT_THAT(e, ::testing::Not(HasSubstr("hash")));
    if (e.find("***") != std::string::npos) ++withStars;
  }
  // One entry is the insert and one the update; the select passes no password and so has no stars.
  EXPECT_EQ(withStars, 2);
}

TEST(DbStatementLogTest, QueryLogsRowsAndErrors) {
  TempDir tmp;
  LogCapture logs;
  auto db = OpenTestDatabase(tmp.path(), logs.sink());
  db->Root().Exec("INSERT INTO recent_data VALUES ('a', 'b', '[]'), ('c', 'd', '[]')");
  // Without a row callback the rows are still stepped through and counted, as the [rows:2] below
  // shows.
  db->Root().Query("SELECT * FROM recent_data", {}, nullptr);
  EXPECT_THROW(db->Root().Exec("SELECT * FROM missing_table"), DbError);
  auto entries = logs.statements();
  ASSERT_GE(entries.size(), 3u);
  // The entries are counted from the end, so the checks do not depend on what was logged before
  // these three statements. The failed one has its entry too, with the error text in it.
  EXPECT_THAT(entries[entries.size() - 3], HasSubstr("[rows:2]"));
  EXPECT_THAT(entries[entries.size() - 2], HasSubstr("[rows:2]\033[0m SELECT * FROM recent_data"));
  EXPECT_THAT(entries.back(), HasSubstr("no such table: missing_table"));
}

// ---- concurrency ----

TEST(DbConcurrencyTest, ManyWritersAtOnceAllSucceed) {
  TempDir tmp;
  auto db = OpenTestDatabase(tmp.path());
  // 32 threads of 200 rows make 6400 users, half of them written by autocommit and half in write
  // transactions.
  constexpr int kThreads = 32, kRows = 200;
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      core::Context ctx = WithDatabase({}, *db);
      for (int i = 0; i < kRows; ++i) {
        try {
          User u;
          u.Name = "n";
          // The thread and row numbers make each email unique, as in t3-17@x, so an error cannot
          // come from the unique index and must come from the writers meeting.
          u.Email = "t" + std::to_string(t) + "-" + std::to_string(i) + "@x";
          u.Role = "editor";
          if (i % 2 == 0) {
            Insert(GetDB(ctx), u);  // autocommit
          } else {
            InWriteTransaction(*db, [&](const core::Context& c) { Insert(GetDB(c), u); });
          }
        } catch (const std::exception& e) {
          // An exception leaving a thread's function would end the process, so it is counted here
          // and judged after the join.
          ++errors;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(errors.load(), 0);
  int64_t n = 0;
  db->Root().Query("SELECT count(*) FROM `user`", {}, [&](const Row& r) { n = r.Int(0); });
  // The count catches a write that was lost without raising an error.
  EXPECT_EQ(n, kThreads * kRows);
}

}  // namespace
}  // namespace tessarine::db
