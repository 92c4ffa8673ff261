// Restoring a snapshot under the running service: what the database holds afterwards, the
// copy of the database as it was, refusals that change nothing, and requests that arrive
// while the file is swapped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <fstream>
#include <sqlite3.h>
#include <sstream>
#include <thread>

#include "db/backup.hpp"
#include "schema/schema.hpp"
#include "schema/snapshots.hpp"
#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"
#include "support/wait.hpp"

namespace tessarine::testing {
namespace {

// Runs on SQLite only: it restores SQLite snapshot files; a MariaDB database is not restored
// from a file.
TESSARINE_SUITE_ON_SQLITE_ONLY(
    RestoreTest, "restores SQLite snapshot files; a MariaDB database is not restored from a file");

namespace fs = std::filesystem;
const std::string kWb = "/view/api/workbook";

std::set<std::string> workbookNames(Actor& a) {
  // A set makes the comparisons independent of the order in which the list endpoint returns its
  // items, and repeated names collapse into one.
  std::set<std::string> names;
  for (const auto& item : Data(a.Get(kWb + "/list/my"))) names.insert(item["name"]);
  return names;
}

struct RestoreFixture {
  // This member has to stay first: members are initialised in declaration order, and the
  // initialisers of eve, live and backups all read ws.
  Workspace ws;
  Actor eve = ws.NewUser("eve", "editor");
  fs::path live = ws.db().Config().DbName;
  fs::path backups = ws.svc().Dir() / "backups";

  schema::RestoreResult Restore(
      const fs::path& snapshot,
      const std::function<bool(const schema::SnapshotSummary&)>& confirm = {}) {
    db::Database& db = ws.db();
    auto& settings = ws.svc().Settings();
    return schema::RestoreSnapshot(
        db, snapshot, backups, [&] { schema::SchemaMigrateHook(settings, db); },
        schema::SnapshotClock::now(), confirm);
  }
};

bool sqliteUnderTest(Workspace& ws) { return ws.db().Config().Type == "sqlite"; }

TEST(RestoreTest, WorkbooksSavedAfterTheSnapshotGoThoseBeforeStay) {
  RestoreFixture f;
  if (!sqliteUnderTest(f.ws)) GTEST_SKIP() << "SQLite only";
  Data(f.eve.Post(kWb + "/create", {{"name", "before"}, {"description", "d"}}));
  fs::path snapshot = f.ws.svc().Dir() / "picked.db";
  db::BackupFile(f.live, snapshot);
  Data(f.eve.Post(kWb + "/create", {{"name", "after"}, {"description", "d"}}));
  ASSERT_EQ(workbookNames(f.eve), (std::set<std::string>{"before", "after"}));

  schema::RestoreResult r = f.Restore(snapshot);
  ASSERT_TRUE(r.restored) << r.message;
  EXPECT_NE(r.message.find("restored from picked.db"), std::string::npos) << r.message;
  // The same signed-in browser goes on working against the restored file.
  EXPECT_EQ(workbookNames(f.eve), (std::set<std::string>{"before"}));
  Data(f.eve.Post(kWb + "/create", {{"name", "later"}, {"description", "d"}}));
  EXPECT_EQ(workbookNames(f.eve), (std::set<std::string>{"before", "later"}));

  // The database as it was is saved first, owner-only, in the backup folder.
  ASSERT_FALSE(r.beforeRestore.empty());
  EXPECT_EQ(r.beforeRestore.parent_path(), f.backups);
  auto checked = schema::CheckSnapshot(r.beforeRestore);
  EXPECT_TRUE(checked.has_value()) << checked.error();
  struct stat st {};
  ASSERT_EQ(::stat(r.beforeRestore.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Restoring that copy brings "after" back.
  ASSERT_TRUE(f.Restore(r.beforeRestore).restored);
  EXPECT_EQ(workbookNames(f.eve), (std::set<std::string>{"before", "after"}));
  // Nothing is left beside the live file but the database and its log.
  for (const auto& e : fs::directory_iterator(f.live.parent_path())) {
    EXPECT_FALSE(e.path().filename().string().find(".restore.") != std::string::npos)
        << e.path();
  }
  // The picked snapshot itself is left as it was.
  EXPECT_TRUE(fs::exists(snapshot));
}

TEST(RestoreTest, AnOlderSnapshotIsMigrated) {
  RestoreFixture f;
  if (!sqliteUnderTest(f.ws)) GTEST_SKIP() << "SQLite only";
  Data(f.eve.Post(kWb + "/create", {{"name", "old"}, {"description", "d"}}));
  fs::path snapshot = f.ws.svc().Dir() / "older.db";
  db::BackupFile(f.live, snapshot);
  {
    // The inner block ends the life of this second handle on the snapshot file before the restore
    // reads it.
    auto older = db::Database::Open({.Type = "sqlite", .DbName = snapshot.string()});
    older->Root().Exec("DROP TABLE recent_data");
  }
  schema::RestoreResult r = f.Restore(snapshot);
  ASSERT_TRUE(r.restored) << r.message;
  EXPECT_EQ(workbookNames(f.eve), (std::set<std::string>{"old"}));
  // The snapshot had lost this table, so a count of 1 after the restore means that the migration
  // created it again in the file now in use.
  EXPECT_EQ(f.ws.Count("SELECT count(*) FROM sqlite_schema WHERE name = 'recent_data'"), 1);
}

TEST(RestoreTest, RefusedSnapshotsChangeNothing) {
  RestoreFixture f;
  if (!sqliteUnderTest(f.ws)) GTEST_SKIP() << "SQLite only";
  Data(f.eve.Post(kWb + "/create", {{"name", "kept"}, {"description", "d"}}));
  fs::path text = f.ws.svc().Dir() / "notes.txt";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
  // whole 5000 characters are on disk before the restore looks at the file.
  std::ofstream(text) << std::string(5000, 'z');
  fs::path newer = f.ws.svc().Dir() / "newer.db";
  db::BackupFile(f.live, newer);
  {
    auto db = db::Database::Open({.Type = "sqlite", .DbName = newer.string()});
    // The file remains a readable SQLite database but now has a table that the copied schema did
    // not have. It therefore tests the refusal by schema, where the text file tests the refusal by
    // file format.
    db->Root().Exec("CREATE TABLE dashboard (id TEXT PRIMARY KEY)");
  }
  // std::pair deduces its types by value, so both string literals decay to const char* and the two
  // pairs have the same type, as the braced list requires.
  for (const auto& [file, reason] : {std::pair{text, "not a database"},
                                      std::pair{newer, "newer or different version"}}) {
    schema::RestoreResult r = f.Restore(file);
    EXPECT_FALSE(r.restored) << file;
    EXPECT_NE(r.message.find(reason), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("Nothing was changed"), std::string::npos) << r.message;
    EXPECT_TRUE(r.beforeRestore.empty());
    EXPECT_EQ(workbookNames(f.eve), (std::set<std::string>{"kept"}));
  }
  // Both refusals must come before the step that saves the current database, so not even the
  // backup folder has been created. This holds only while no restore has succeeded earlier in the
  // test.
  EXPECT_FALSE(fs::exists(f.backups));
}

std::string bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The workbook names in `file` read with the plain library (with its -wal, as sqlite3 does),
// from a copy so that the file itself is not touched.
std::set<std::string> namesInFile(const fs::path& file, const fs::path& scratch) {
  fs::create_directories(scratch);
  fs::copy_file(file, scratch / "look.db");
  if (fs::exists(file.string() + "-wal")) fs::copy_file(file.string() + "-wal", scratch / "look.db-wal");
  sqlite3* db = nullptr;
  std::set<std::string> names;
  EXPECT_EQ(sqlite3_open((scratch / "look.db").c_str(), &db), SQLITE_OK);
  sqlite3_exec(
      db, "SELECT name FROM workbook",
      [](void* p, int, char** v, char**) {
        static_cast<std::set<std::string>*>(p)->insert(v[0] ? v[0] : "");
        return 0;
      },
      &names, nullptr);
  sqlite3_close(db);
  return names;
}

TEST(RestoreTest, ACopyOfALiveDatabaseIsRestoredWithItsLog) {
  RestoreFixture f;
  if (!sqliteUnderTest(f.ws)) GTEST_SKIP() << "SQLite only";
  Data(f.eve.Post(kWb + "/create", {{"name", "first"}, {"description", "d"}}));
  Data(f.eve.Post(kWb + "/create", {{"name", "in the log"}, {"description", "d"}}));
  // A person's `cp tessarine.db* elsewhere/` while the service runs.
  fs::path picked = f.ws.svc().Dir() / "copied" / "tessarine.db";
  fs::create_directories(picked.parent_path());
  fs::path wal = f.live.string() + "-wal";
  ASSERT_TRUE(fs::exists(wal));
  ASSERT_GT(fs::file_size(wal), 0u);
  fs::copy_file(f.live, picked);
  fs::copy_file(wal, picked.string() + "-wal");
  std::string mainBytes = bytesOf(picked), walBytes = bytesOf(picked.string() + "-wal");
  std::set<std::string> expected = namesInFile(picked, f.ws.svc().Dir() / "look");
  ASSERT_EQ(expected, (std::set<std::string>{"first", "in the log"}));
  Data(f.eve.Post(kWb + "/create", {{"name", "after"}, {"description", "d"}}));

  // The question names the file and says what it holds.
  std::optional<schema::SnapshotSummary> asked;
  schema::RestoreResult r = f.Restore(picked, [&](const schema::SnapshotSummary& s) {
    asked = s;
    return true;
  });
  ASSERT_TRUE(r.restored) << r.message;
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->file, picked);
  EXPECT_EQ(asked->workbooks, 2);
  EXPECT_EQ(asked->accounts, f.ws.Count("SELECT count(*) FROM user"));
  EXPECT_GE(asked->accounts, 1);
  EXPECT_EQ(workbookNames(f.eve), expected);
  // The chosen files were only read: no -shm made beside them, their bytes unchanged.
  EXPECT_EQ(bytesOf(picked), mainBytes);
  EXPECT_EQ(bytesOf(picked.string() + "-wal"), walBytes);
  EXPECT_FALSE(fs::exists(picked.string() + "-shm"));
}

TEST(RestoreTest, TheLiveDatabaseAndADeclinedQuestionChangeNothing) {
  RestoreFixture f;
  if (!sqliteUnderTest(f.ws)) GTEST_SKIP() << "SQLite only";
  Data(f.eve.Post(kWb + "/create", {{"name", "kept"}, {"description", "d"}}));
  bool asked = false;
  auto ask = [&](const schema::SnapshotSummary&) { return asked = true; };
  for (const fs::path& file : {f.live, fs::path(f.live.string() + "-wal"),
                               f.live.parent_path() / "." / f.live.filename()}) {
    schema::RestoreResult r = f.Restore(file, ask);
    EXPECT_FALSE(r.restored) << file;
    EXPECT_NE(r.message.find("is the database Tessarine is using now"), std::string::npos)
        << r.message;
    EXPECT_NE(r.message.find("Nothing was changed"), std::string::npos) << r.message;
  }
  EXPECT_FALSE(asked);
  EXPECT_EQ(workbookNames(f.eve), (std::set<std::string>{"kept"}));

  fs::path snapshot = f.ws.svc().Dir() / "picked.db";
  db::BackupFile(f.live, snapshot);
  Data(f.eve.Post(kWb + "/create", {{"name", "after"}, {"description", "d"}}));
  schema::RestoreResult r = f.Restore(snapshot, [](const schema::SnapshotSummary&) { return false; });
  EXPECT_FALSE(r.restored);
  EXPECT_TRUE(r.declined);
  EXPECT_TRUE(r.beforeRestore.empty());
  EXPECT_EQ(workbookNames(f.eve), (std::set<std::string>{"kept", "after"}));
  EXPECT_FALSE(fs::exists(f.backups));
}

// The trail of a restore is the restored database's: it tells of the restore as its last
// event, and a restore that changes nothing leaves no event anywhere.
TEST(RestoreTest, TheTrailTellsOfBackupsAndRestoresThatHappened) {
  RestoreFixture f;
  if (!sqliteUnderTest(f.ws)) GTEST_SKIP() << "SQLite only";
  auto restoredEvents = [&] {
    return f.ws.Count("SELECT count(*) FROM audit_event WHERE action = 'database.restored'");
  };
  Data(f.eve.Post(kWb + "/create", {{"name", "before"}, {"description", "d"}}));
  fs::path snapshot = f.ws.svc().Dir() / "picked.db";
  db::BackupFile(f.live, snapshot);
  // A backup's event goes with the database's note of its last backup.
  schema::RecordBackup(f.ws.db(), snapshot, "manual");
  auto note = JsonValue::parse(
      f.ws.Text("SELECT value FROM service_meta WHERE name = 'last_backup'"));
  EXPECT_EQ(note["file"], "picked.db");
  EXPECT_EQ(note["kind"], "manual");
  EXPECT_TRUE(db::ParseJSONTime(note["at"].get<std::string>()).has_value());
  EXPECT_EQ(f.ws.Text("SELECT detail FROM audit_event WHERE action = 'database.backed_up'"),
            R"({"file":"picked.db","kind":"manual"})");
  Data(f.eve.Post(kWb + "/create", {{"name", "after"}, {"description", "d"}}));

  // Refused, declined, or the database as it is not saved first: no event.
  fs::path text = f.ws.svc().Dir() / "notes.txt";
  std::ofstream(text) << std::string(5000, 'z');
  EXPECT_FALSE(f.Restore(text).restored);
  EXPECT_FALSE(f.Restore(snapshot, [](const schema::SnapshotSummary&) { return false; }).restored);
  std::ofstream(f.backups) << "a file where the backup folder goes";
  EXPECT_FALSE(f.Restore(snapshot).restored);
  fs::remove(f.backups);
  EXPECT_EQ(restoredEvents(), 0);

  schema::RestoreResult r = f.Restore(snapshot);
  ASSERT_TRUE(r.restored) << r.message;
  // The restored trail: what the snapshot held, then the restore; the events after the
  // snapshot went with it.
  auto last = f.ws.Rows(
      "SELECT action, actor_id, object_kind, detail FROM audit_event ORDER BY created_date DESC, "
      "id DESC LIMIT 1");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0][0], "database.restored");
  EXPECT_EQ(last[0][1], "system");
  EXPECT_EQ(last[0][2], "database");
  auto detail = JsonValue::parse(last[0][3]);
  EXPECT_EQ(detail["snapshot"], "picked.db");
  EXPECT_EQ(detail["previousSavedAs"], r.beforeRestore.filename().string());
  EXPECT_EQ(restoredEvents(), 1);
  EXPECT_EQ(f.ws.Count("SELECT count(*) FROM audit_event WHERE action = 'database.backed_up'"), 0);
  EXPECT_EQ(f.ws.Count("SELECT count(*) FROM audit_event WHERE action = 'workbook.created' AND "
                       "object_name = 'after'"),
            0);
  EXPECT_EQ(f.ws.Count("SELECT count(*) FROM audit_event WHERE action = 'workbook.created' AND "
                       "object_name = 'before'"),
            1);
  // The database as it was keeps its own trail, without the restore.
  auto previous = db::Database::Open({.Type = "sqlite", .DbName = r.beforeRestore.string()});
  int64_t inPrevious = -1;
  previous->Root().Query("SELECT count(*) FROM audit_event WHERE action = 'database.restored'", {},
                         [&](const db::Row& row) { inPrevious = row.Int(0); });
  EXPECT_EQ(inPrevious, 0);
}

TEST(RestoreTest, RequestsDuringTheSwapGetTheirAnswerOrACleanUnavailable) {
  RestoreFixture f;
  if (!sqliteUnderTest(f.ws)) GTEST_SKIP() << "SQLite only";
  Data(f.eve.Post(kWb + "/create", {{"name", "before"}, {"description", "d"}}));
  fs::path snapshot = f.ws.svc().Dir() / "picked.db";
  db::BackupFile(f.live, snapshot);

  std::atomic<bool> done{false};
  std::atomic<int> answered{0}, unavailable{0};
  std::vector<std::string> wrong;
  std::mutex mutex;
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&, i] {
      HttpClient client = *f.eve.client;
      int n = 0;
      while (!done.load() || n < 3) {
        HttpResponse r =
            i % 2 == 0 ? client.RequestWithCSRF("GET", kWb + "/list/my")
                       : client.PostJSON(kWb + "/create",
                                         {{"name", "w" + std::to_string(i) + "-" + std::to_string(n)},
                                          {"description", "d"}});
        ++n;
        if (r.status == 200) {
          ++answered;
        } else if (r.status == 503 && r.Header("retry-after") != "" &&
                   r.body.find("database_unavailable") != std::string::npos) {
          ++unavailable;
        } else {
          std::lock_guard lock(mutex);
          wrong.push_back(std::to_string(r.status) + " " + r.body.substr(0, 200));
        }
      }
    });
  }
  // The swap comes while requests are being answered, and they are answered after it too.
  const bool answeredBefore = WaitFor([&] { return answered.load() >= 4; }, std::chrono::seconds(30));
  schema::RestoreResult r = f.Restore(snapshot);
  const int atRestore = answered.load();
  const bool answeredAfter = WaitFor([&] { return answered.load() >= atRestore + 4; }, std::chrono::seconds(30));
  done = true;
  for (auto& t : clients) t.join();
  EXPECT_TRUE(answeredBefore) << "no requests answered before the restore";
  ASSERT_TRUE(r.restored) << r.message;
  EXPECT_TRUE(answeredAfter) << "no requests answered after the restore";
  EXPECT_TRUE(wrong.empty()) << wrong.front();
  // The restored file holds "before"; a workbook created during the swap either reached the
  // old file (and is in the saved copy) or the new one.
  EXPECT_TRUE(workbookNames(f.eve).contains("before"));
  EXPECT_EQ(f.ws.Text("PRAGMA integrity_check"), "ok");
}

TEST(RestoreTest, PausedPoolAnswersUnavailableAfterItsWait) {
  RestoreFixture f;
  if (!sqliteUnderTest(f.ws)) GTEST_SKIP() << "SQLite only";
  ASSERT_TRUE(f.ws.db().Pause(std::chrono::seconds(5)));
  HttpResponse r = f.eve.Get(kWb + "/list/my");
  // The pool is resumed before the checks, since the last of them lists workbooks and needs the
  // database to answer again.
  f.ws.db().Resume();
  EXPECT_EQ(r.status, 503) << r.body;
  EXPECT_EQ(r.Header("retry-after"), "5");
  EXPECT_NE(r.body.find("database_unavailable"), std::string::npos) << r.body;
  EXPECT_EQ(workbookNames(f.eve), std::set<std::string>{});
}

}  // namespace
}  // namespace tessarine::testing
