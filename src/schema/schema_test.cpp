// Tests of the schema layer: the embedded DDL files, readFiles, the start-up migration (new,
// current, extra table, changed table, failed upgrade), dry runs and the endpoint operations.
//   SchemaFilesTest    the files of both folders and readFiles
//   SchemaSyncTest     syncDB on new, current and changed databases
//   SchemaSyncDeathTest failed upgrades and unopenable databases end the process
//   SchemaOperationTest ShowSchema, ShowSchemaChanges, ApplySchemaChanges
#include "schema/schema.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

#include "core/embedded.hpp"
#include "db/test_support.hpp"

namespace tessarine::schema {
namespace {

using db::testing::LogCapture;
using db::testing::TempDir;
using ::testing::HasSubstr;

// The tables of this build: the files of the SQLite folder; every other folder must declare
// the same set (BothFoldersHoldOneFilePerTable).
const std::vector<std::string> kTables = DeclaredTables(db::SqliteDialect().SchemaFolder);

// How many indexes with stored SQL the SQLite files create in an empty SQLite database.
std::string sqliteIndexCount() {
  // Building a scratch in-memory database from the files gives the expected count, so adding an
  // index to the schema files needs no change in the tests that compare against it.
  sqlite3* m = nullptr;
  sqlite3_open(":memory:", &m);
  sqlite3_exec(m, readFiles(db::SqliteDialect().SchemaFolder).c_str(), nullptr, nullptr, nullptr);
  // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE constraints have a NULL sql
  // column, so the filter leaves just those written as CREATE INDEX. The count comes back as text,
  // ready to compare with a row of rows().
  auto n = db::testing::RowsOf(
      m, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
  sqlite3_close(m);
  return n.at(0);
}

// ---- files ----

TEST(SchemaFilesTest, EveryDialectHasItsFolderAndItsComparison) {
  // The loop runs over the registered dialects, so a newly added one is checked here without
  // touching the test: it needs a folder, the same tables as SQLite and a facility.
  for (const db::Dialect* d : db::Dialects()) {
    SCOPED_TRACE(d->Name);
    EXPECT_NO_THROW(readFiles(d->SchemaFolder));
    EXPECT_EQ(DeclaredTables(d->SchemaFolder), kTables);
    EXPECT_TRUE(FindFacility(*d).has_value()) << "no schema comparison for " << d->Name;
    EXPECT_EQ(SchemaFolderOf({.Type = std::string(d->Name)}), d->SchemaFolder);
  }
  // DeclaredTables returns an empty list for a missing folder, and two empty lists would compare
  // equal above. Requiring at least eight tables rules that out.
  EXPECT_GT(kTables.size(), 7u);
  // An unknown type is not an error at this level: it has no tables, and its own name is passed
  // through as the folder name. The error comes later, from readFiles.
  EXPECT_TRUE(DeclaredTables("oracle").empty());
  EXPECT_EQ(SchemaFolderOf({.Type = "oracle"}), "oracle");
}

TEST(SchemaFilesTest, BothFoldersHoldOneFilePerTable) {
  for (const db::Dialect* d : db::Dialects()) {
    const std::string folder(d->SchemaFolder);
    SCOPED_TRACE(folder);
    for (const auto& t : kTables) {
      // ASSERT rather than EXPECT, because the next lines dereference the result.
      auto f = embedded::Find(embedded::Schema(), std::string(folder) + "/" + t + ".sql");
      ASSERT_NE(f, nullptr) << t;
      // A position of 0 means the file must begin with the statement itself: a leading comment or
      // blank line fails the test.
      EXPECT_TRUE(f->data.find("CREATE TABLE") == 0) << t;
      // The file is named after the table it declares.
      EXPECT_TRUE(f->data.find("`" + t + "`") != std::string::npos ||
                  f->data.find("\"" + t + "\"") != std::string::npos)
          << t;
      // Dialects are compared by address, so this relies on db::MysqlDialect() returning the very
      // object listed in db::Dialects(). The table options are pinned as text because the engine,
      // character set and collation belong to MySQL DDL alone.
      if (d == &db::MysqlDialect()) {
        EXPECT_THAT(
            std::string(f->data),
            HasSubstr(") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;"));
      }
    }
  }
}

TEST(SchemaFilesTest, ReadFilesConcatenatesInNameOrder) {
  std::string want;
  // kTables is already in name order, so joining the files in that order with a line end after
  // each must reproduce readFiles byte for byte.
  for (const auto& t : kTables) {
    want += embedded::Find(embedded::Schema(), "sqlite/" + t + ".sql")->data;
    want += "\n";
  }
  EXPECT_EQ(readFiles("sqlite"), want);
  // A try block is used instead of EXPECT_THROW because the exact message is checked, not just the
  // type.
  try {
    readFiles("oracle");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "open oracle: file does not exist");
  }
}

// One expected index: columns is the comma-joined list in index order, and unique tells whether it
// was made with CREATE UNIQUE INDEX.
struct IndexCase {
  const char* name;
  const char* table;
  bool unique;
  const char* columns;
};

TEST(SchemaFilesTest, SqliteSchemaHasTheIndexesAndColumns) {
  sqlite3* m = nullptr;
  sqlite3_open(":memory:", &m);
  // The files must run as one script in an empty database. Everything below queries the result, so
  // a failure here stops the test.
  ASSERT_EQ(sqlite3_exec(m, readFiles("sqlite").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  auto query = [&](const std::string& sql) { return db::testing::RowsOf(m, sql); };

  // Column order counts: "team_id,member_id" and "member_id,team_id" serve different lookups, so a
  // reordered index fails here even when it holds the same columns.
  const IndexCase indexes[] = {
      {"user_email_u", "user", true, "email"},
      {"user_iid_u", "user", true, "iid"},
      {"user_last_login_date_nu", "user", false, "last_login_date"},
      {"user_email_nocase_nu", "user", false, "email,name,id"},
      {"user_logout_expires_date_nu", "user_logout", false, "expires_date"},
      {"user_identity_user_nu", "user_identity", false, "user_id"},
      {"user_token_digest_u", "user_token", true, "token_digest"},
      {"user_token_user_nu", "user_token", false, "user_id"},
      {"team_member_u", "team_member", true, "team_id,member_id"},
      {"team_member_user_u", "team_member", false, "member_id"},
      {"workbook_content_u", "workbook", false, "content_id"},
      {"workbook_access_wb_team_u", "workbook_access", true, "workbook_id,team_id"},
      {"workbook_access_wb_user_u", "workbook_access", true, "workbook_id,user_id"},
      {"workbook_access_member_nu", "workbook_access", false,
       "user_id,workbook_id,team_id,role,id"},
      {"workbook_access_team_nu", "workbook_access", false, "team_id,workbook_id,user_id,role,id"},
      {"workbook_content_wb_nu", "workbook_content", false, "workbook_id"},
      {"audit_event_actor_nu", "audit_event", false, "actor_id,created_date"},
      {"audit_event_object_nu", "audit_event", false, "object_id,created_date"},
  };
  for (const auto& i : indexes) {
    SCOPED_TRACE(i.name);
    // Each row reads seq|name|unique|origin|partial, for example "0|user_email_u|1|c|0"; origin c
    // marks an index made by CREATE INDEX.
    auto list = query(std::string("PRAGMA index_list(`") + i.table + "`)");
    bool found = false;
    for (const auto& l : list) {
      // The bars on both sides force a whole-name match. Without the closing one, looking for
      // team_member_u would also hit team_member_user_u on the same table.
      if (l.find(std::string("|") + i.name + "|") != std::string::npos) {
        found = true;
        EXPECT_THAT(l, HasSubstr(std::string("|") + i.name + (i.unique ? "|1|c" : "|0|c")));
      }
    }
    EXPECT_TRUE(found);
    std::string cols;
    for (const auto& r : query(std::string("SELECT name FROM pragma_index_info('") + i.name + "')"))
      cols += (cols.empty() ? "" : ",") + r;
    EXPECT_EQ(cols, i.columns);
  }
  // The order of the columns is pinned as well as their names, since a column inserted in the
  // middle makes an upgrade rebuild the table instead of adding to it.
  EXPECT_EQ(query("SELECT group_concat(name, ',') FROM pragma_table_info('user')"),
            std::vector<std::string>{"id,version,created_date,created_by_id,updated_date,"
                                     "updated_by_id,iid,name,email,password,is_active,"
                                     "last_login_date,role"});
  EXPECT_EQ(query("SELECT group_concat(name, ',') FROM pragma_table_info('workbook_access')"),
            std::vector<std::string>{"id,version,created_date,created_by_id,updated_date,"
                                     "updated_by_id,workbook_id,user_id,team_id,role"});
  // The pk value is the column's place in the primary key counted from 1, and 0 for columns
  // outside it, so the key is (user_id, entity) in that order.
  EXPECT_EQ(query("SELECT name, pk FROM pragma_table_info('recent_data') WHERE pk > 0"),
            (std::vector<std::string>{"user_id|1", "entity|2"}));
  sqlite3_close(m);
}

// ---- migration ----

class SchemaSyncTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: config_ takes its path from tmp_, so tmp_ must
  // stay first. It is also destroyed last, after the members declared below it.
  TempDir tmp_;
  db::DbConfig config_{.Type = "sqlite", .DbName = (tmp_.path() / "live.db").string()};
  std::string printed_;
  Output out_ = [this](std::string_view t) { printed_ += t; };

  // Opens another database object on the same file at each call. The statement log is given a
  // function that discards what it receives.
  std::unique_ptr<db::Database> open() {
    db::DbOptions o;
    o.StatementLog = [](std::string_view) {};
    return db::Database::Open(config_, o);
  }
  // Returns each row as one string, its columns joined with "|" and a null shown as NULL. A text
  // value "NULL" would look the same, so tests should not store one.
  std::vector<std::string> rows(db::Database& d, const std::string& sql) {
    std::vector<std::string> out;
    d.Root().Query(sql, {}, [&](const db::Row& r) {
      std::string line;
      for (int i = 0; i < r.Size(); ++i)
        line += (i ? "|" : "") + (r.IsNull(i) ? "NULL" : r.Text(i));
      out.push_back(line);
    });
    return out;
  }
  // Compares the file with the embedded schema over a separate connection, so it sees just what
  // has been committed. The null pool is allowed because the SQLite facility does not use it.
  std::vector<std::string> pending() {
    Schema s = NewSchema(nullptr, config_, Mode::kDryRun, out_);
    return s.GetDeltaDDLs();
  }
};

TEST_F(SchemaSyncTest, NewDatabaseGetsTheWholeSchema) {
  auto d = open();
  LogCapture logs;
  syncDB(config_, d.get(), out_);
  EXPECT_TRUE(logs.HasPlain("Initiaizing the database"));
  EXPECT_TRUE(logs.HasPlain("Database initialization successful"));
  EXPECT_THAT(printed_, HasSubstr("-- Apply --\nCREATE TABLE `audit_event`"));
  EXPECT_EQ(rows(*d, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            kTables);
  // The table list above and this index count together show that the whole schema arrived, not
  // just its tables.
  EXPECT_EQ(rows(*d, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            std::vector<std::string>{sqliteIndexCount()});
  // Comparing again straight after creation shows that the live schema reads back as equal to the
  // files. If it did not, each start would find something to update.
  EXPECT_TRUE(pending().empty());
  // Its event, written with it.
  EXPECT_EQ(rows(*d, "SELECT action, actor_id, object_kind FROM audit_event"),
            std::vector<std::string>{"schema.applied|system|schema"});
}

TEST_F(SchemaSyncTest, AMigrationWhoseEventCannotBeWrittenIsUndone) {
  // Files whose schema refuses every event: the change and its event fail together.
  const std::string refusing = readFiles("sqlite") +
                               "CREATE TRIGGER `audit_event_refused` BEFORE INSERT ON "
                               "`audit_event` BEGIN SELECT RAISE(ABORT, 'refused'); END;\n";
  {
    auto d = open();
    // Creating a new database reports failure by throwing, while the failed upgrade further down
    // ends the process, hence the two kinds of check in this test.
    EXPECT_THROW(syncDB(config_, d.get(), out_, {.Files = refusing}), std::exception);
    // Even the tables are gone: DDL is transactional in SQLite, so the refused event takes the
    // whole creation back with it.
    EXPECT_EQ(rows(*d, "SELECT count(*) FROM sqlite_master"), std::vector<std::string>{"0"});
    // The same files without the refusal: created, with the one event.
    syncDB(config_, d.get(), out_);
    EXPECT_EQ(rows(*d, "SELECT count(*) FROM audit_event WHERE action = 'schema.applied'"),
              std::vector<std::string>{"1"});
  }
  // An update too: the table added by hand stays a change not made, and no event tells of it.
  auto d = open();
  // Removing a declared table leaves the database one CREATE TABLE short of the files, which turns
  // the next run into an upgrade.
  d->Root().Exec("DROP TABLE recent_data");
  // The death test style is a process-wide flag, so it is saved here and put back below. In the
  // threadsafe style the child starts the test program afresh and runs this test up to the
  // statement expected to exit.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(syncDB(config_, d.get(), out_, {.Files = refusing}), ::testing::ExitedWithCode(1),
              "refused");
  GTEST_FLAG_SET(death_test_style, style);
  EXPECT_EQ(rows(*d, "SELECT count(*) FROM sqlite_master WHERE name = 'recent_data'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(rows(*d, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"),
            std::vector<std::string>{"0"});
  // The one event left is that of the successful creation above.
  EXPECT_EQ(rows(*d, "SELECT count(*) FROM audit_event"), std::vector<std::string>{"1"});
  // Applied by an administrator: the change and its event, as the administrator.
  d->SetConfigText(R"({"type":"sqlite","dbName":)" + nlohmann::json(config_.DbName).dump() + "}");
  // The operation opens its connection from the configuration text, so SetConfigText has to come
  // first.
  auto applied = ApplySchemaChanges(*d, {.ActorId = "u1", .ActorName = "Ann",
                                         .Action = "schema.applied", .ObjectKind = "schema"});
  // The streamed part is evaluated only when the check fails, that is, when Error holds a value,
  // so the dereference is valid there.
  EXPECT_FALSE(applied.Error) << *applied.Error;
  EXPECT_EQ(rows(*d, "SELECT count(*) FROM sqlite_master WHERE name = 'recent_data'"),
            std::vector<std::string>{"1"});
  // Just recent_data is missing, so one statement is pending and the detail records
  // "statements":1. Filtering by u1 leaves out the service's own event from the creation.
  EXPECT_EQ(rows(*d, "SELECT actor_name, detail FROM audit_event WHERE actor_id = 'u1'"),
            std::vector<std::string>{R"(Ann|{"how":"applied","statements":1})"});
}

TEST_F(SchemaSyncTest, SecondStartChangesNothing) {
  auto d = open();
  syncDB(config_, d.get(), out_);
  // The temporary Schema, and with it the connection, lives until the end of the full statement,
  // so the raw pointer stays valid during the dump.
  std::string before = DumpDDLs(NewSchema(nullptr, config_, Mode::kDryRun).Db.get());
  LogCapture logs;
  // The first run printed the whole schema; clearing it makes the empty check below speak for the
  // second run alone.
  printed_.clear();
  syncDB(config_, d.get(), out_);
  EXPECT_TRUE(logs.HasPlain("No database updates required"));
  EXPECT_FALSE(logs.HasPlain("Updating the database schema"));
  EXPECT_EQ(printed_, "");
  EXPECT_EQ(DumpDDLs(NewSchema(nullptr, config_, Mode::kDryRun).Db.get()), before);
}

TEST_F(SchemaSyncTest, ExtraTableIsSkippedAndSurvives) {
  auto d = open();
  syncDB(config_, d.get(), out_);
  // The row matters as much as the table: reading it back at the end shows that the table was not
  // dropped and made again.
  d->Root().ExecScript("CREATE TABLE extra (x); INSERT INTO extra VALUES ('kept');");
  // The comparer does list the drop; it is the applier that skips it. A table unknown to the files
  // therefore stays pending, and the run below still goes through the update path.
  EXPECT_EQ(pending(), std::vector<std::string>{"DROP TABLE `extra`"});
  LogCapture logs;
  printed_.clear();
  syncDB(config_, d.get(), out_);
  EXPECT_TRUE(logs.HasPlain("Updating the database schema"));
  EXPECT_TRUE(logs.HasPlain("[DROP TABLE `extra`]"));
  EXPECT_TRUE(logs.HasPlain("Updating the database schema successful"));
  // Printed twice: the trial on the snapshot and the live run.
  EXPECT_EQ(printed_,
            "-- Apply --\n-- Skipped: DROP TABLE `extra`;\n"
            "-- Apply --\n-- Skipped: DROP TABLE `extra`;\n");
  EXPECT_EQ(rows(*d, "SELECT x FROM extra"), std::vector<std::string>{"kept"});
}

// The schema of an older release: `team` without `is_active`, `user` without
// `last_login_date` (a column in the middle), `workbook` with a rowid and
// `workbook_content_u` on another column, the access indexes on one column each.
std::string olderSchema() {
  std::string text = readFiles("sqlite");
  // Replaces the first occurrence only. The ASSERT leaves just this lambda, so when the files no
  // longer contain a pattern the failure is recorded and the remaining cuts still run.
  auto cut = [&](const std::string& from, const std::string& to) {
    size_t p = text.find(from);
    ASSERT_NE(p, std::string::npos) << from;
    text.replace(p, from.size(), to);
  };
  cut(",\n  `is_active` numeric NOT NULL DEFAULT true,\n  PRIMARY KEY (`id`)\n);\n",
      ",\n  PRIMARY KEY (`id`)\n);\n");  // the first one is team's
  // The column and the index on it must be removed together, or the script would fail on an index
  // over a missing column.
  cut("  `last_login_date` datetime,\n", "");
  cut("CREATE INDEX `user_last_login_date_nu` ON `user` (`last_login_date`);\n", "");
  // The index keeps its name and changes its column, so the upgrade is noticed only if definitions
  // are compared and not just names.
  cut("`workbook_content_u` ON `workbook` (`content_id`)",
      "`workbook_content_u` ON `workbook` (`name`)");
  // `workbook` with a rowid, and the access indexes before they covered the list's columns.
  cut("PRIMARY KEY (`id`)\n) WITHOUT ROWID;\n", "PRIMARY KEY (`id`)\n);\n");
  cut("(`user_id`, `workbook_id`, `team_id`, `role`, `id`)", "(`user_id`)");
  cut("(`team_id`, `workbook_id`, `user_id`, `role`, `id`)", "(`team_id`)");
  return text;
}

TEST_F(SchemaSyncTest, AddedColumnsAndChangedIndexKeepTheData) {
  auto d = open();
  d->Root().ExecScript(olderSchema());
  d->Root().ExecScript(
      "INSERT INTO team (id, created_date, created_by_id, updated_date, updated_by_id, name, "
      "description) VALUES ('t1', '2024-03-05 10:11:12+00:00', 'u', '2024-03-05 10:11:12+00:00', "
      "'u', 'Team', 'd');"
      "INSERT INTO user (id, created_date, created_by_id, updated_date, updated_by_id, iid, name, "
      "email, password, is_active, role) VALUES ('u1', '2024-03-05 10:11:12+00:00', 'u1', "
      "'2024-03-05 10:11:12+00:00', 'u1', NULL, 'Ann', 'ann@x', 'h', 1, 'admin');"
      "INSERT INTO workbook (id, created_date, created_by_id, updated_date, updated_by_id, name, "
      "description, content_id) VALUES ('w1', '2024-03-05 10:11:12+00:00', 'u1', "
      "'2024-03-05 10:11:12+00:00', 'u1', 'W', 'd', 'c1');");
  auto list = pending();
  // is_active is the last column of team, so ADD COLUMN is enough. SQLite appends added columns at
  // the end, which is why last_login_date, in the middle of user, needs a rebuild of the table.
  EXPECT_THAT(list, ::testing::Contains(
                        "ALTER TABLE `team` ADD COLUMN `is_active` numeric NOT NULL DEFAULT true"));
  EXPECT_THAT(list, ::testing::Contains("DROP INDEX `workbook_access_member_nu`"));
  // ALTER TABLE cannot turn a rowid table into a WITHOUT ROWID one, so workbook is rebuilt too,
  // and its old form has to be dropped.
  EXPECT_THAT(list, ::testing::Contains("DROP TABLE `workbook`"));
  EXPECT_THAT(list, ::testing::Contains("DROP TABLE `user`"));

  LogCapture logs;
  syncDB(config_, d.get(), out_);
  EXPECT_TRUE(logs.HasPlain("Updating the database schema successful"));
  // Drops that belong to a rebuild must really run, unlike the drop of a table the files do not
  // know. Skipping one would leave the old table in the way of the new one.
  EXPECT_THAT(printed_, ::testing::Not(HasSubstr("-- Skipped")));
  EXPECT_TRUE(pending().empty());
  // The row was stored before the column existed, so its 1 comes from DEFAULT true.
  EXPECT_EQ(rows(*d, "SELECT id, name, is_active FROM team"),
            std::vector<std::string>{"t1|Team|1"});
  // The values survive the rebuild in their own columns although the positions after the new
  // column have shifted, and the new column is NULL for old rows.
  EXPECT_EQ(rows(*d, "SELECT id, name, email, password, role, last_login_date FROM user"),
            std::vector<std::string>{"u1|Ann|ann@x|h|admin|NULL"});
  EXPECT_EQ(rows(*d, "SELECT name FROM pragma_index_info('workbook_content_u')"),
            std::vector<std::string>{"content_id"});
  EXPECT_EQ(rows(*d, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            std::vector<std::string>{sqliteIndexCount()});
  // SQLite stores the statement without its closing semicolon, so the text ends with the table
  // option.
  EXPECT_THAT(rows(*d, "SELECT sql FROM sqlite_master WHERE name = 'workbook'").at(0),
              ::testing::EndsWith(") WITHOUT ROWID"));
  EXPECT_EQ(rows(*d, "SELECT id, name, content_id FROM workbook"),
            std::vector<std::string>{"w1|W|c1"});
  EXPECT_EQ(rows(*d,
                 "SELECT group_concat(name, ',') FROM pragma_index_info("
                 "'workbook_access_member_nu')"),
            std::vector<std::string>{"user_id,workbook_id,team_id,role,id"});
  // The records of the service read the rebuilt table.
  EXPECT_EQ(rows(*d, "SELECT count(*) FROM user WHERE email = 'ann@x'"),
            std::vector<std::string>{"1"});
}

TEST_F(SchemaSyncTest, DryRunListsWithoutApplying) {
  auto d = open();
  d->Root().ExecScript("CREATE TABLE extra (x);");
  LogCapture logs;
  Schema s = NewSchema(d.get(), config_, Mode::kDryRun, out_);
  auto list = s.GetDeltaDDLs();
  s.ApplyDDLs(list);
  EXPECT_TRUE(logs.HasPlain("--- dry run ---"));
  EXPECT_TRUE(printed_.starts_with("-- dry run --\nCREATE TABLE `audit_event`"));
  EXPECT_THAT(printed_, HasSubstr("-- Skipped: DROP TABLE `extra`;\n"));
  // The single entry is the table made by hand at the start, so nothing in the list was run.
  EXPECT_EQ(rows(*d, "SELECT count(*) FROM sqlite_master"), std::vector<std::string>{"1"});
}

TEST(SchemaShowTest, ListingWithFirstTextSuffixAndPermission) {
  std::string printed;
  Output out = [&](std::string_view t) { printed += t; };
  // The suffix follows the runnable statement only: "CREATE TABLE a (x);" gets an extra blank
  // line, while the skipped drop ends with a plain line end.
  showDDLs({"CREATE TABLE a (x)", "DROP TABLE `b`"}, DropTable::kNotPermitted, "-- first", "\n",
           out);
  EXPECT_EQ(printed,
            "-- dry run --\n-- first\nCREATE TABLE a (x);\n\n-- Skipped: DROP TABLE `b`;\n");
  printed.clear();
  // An empty first text prints no line at all, and with permission the drop is listed like any
  // other statement.
  showDDLs({"DROP TABLE `b`"}, DropTable::kPermitted, "", "", out);
  EXPECT_EQ(printed, "-- dry run --\nDROP TABLE `b`;\n");
}

TEST_F(SchemaSyncTest, UnknownKindHasNoFolder) {
  auto d = open();
  db::DbConfig other = config_;
  other.Type = "sqlite";
  Schema s = NewSchema(d.get(), other, Mode::kApply, out_);
  // The type is changed after opening because NewSchema would end the process for an unknown one.
  // The missing folder is then what makes GetDeltaDDLs throw.
  s.dbconfig.Type = "oracle";
  EXPECT_THROW(s.GetDeltaDDLs(), std::runtime_error);
}

// ---- fatal paths ----

TEST_F(SchemaSyncTest, FailedTrialEndsProcessBeforeLiveIsTouched) {
  // Forked without re-running the test, so the parent can look at the same files after.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  auto d = open();
  // The script is run directly instead of through syncDB, so no schema version is recorded and the
  // database counts as an earlier one, due for an upgrade.
  d->Root().ExecScript(readFiles("sqlite"));
  // Two accounts share an address and the unique index is gone: recreating it fails.
  d->Root().ExecScript(
      "DROP INDEX user_email_u;"
      "INSERT INTO user (id, created_date, created_by_id, updated_date, updated_by_id, name, "
      "email, role) VALUES ('a', 'x', 'a', 'x', 'a', 'A', 'same@x', 'editor'), "
      "('b', 'x', 'b', 'x', 'b', 'B', 'same@x', 'editor');");
  std::string before = DumpDDLs(NewSchema(nullptr, config_, Mode::kDryRun).Db.get());
  auto snapshots = tmp_.path() / "snapshots";
  std::filesystem::create_directories(snapshots);
  // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
  // oldTmp is only tested for null, to tell an unset variable from an empty one.
  const char* oldTmp = std::getenv("TMPDIR");
  std::string saved = oldTmp ? oldTmp : "";
  // Pointing TMPDIR at a folder of this test's own lets the check at the end find the snapshot and
  // count it exactly.
  setenv("TMPDIR", snapshots.c_str(), 1);
  EXPECT_EXIT(syncDB(config_, d.get(), [](std::string_view) {}), ::testing::ExitedWithCode(1),
              "UNIQUE constraint failed: user.email");
  GTEST_FLAG_SET(death_test_style, style);
  if (oldTmp)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");

  // The dump still lacks user_email_u, and both accounts are still there: the failure happened on
  // the snapshot.
  EXPECT_EQ(DumpDDLs(NewSchema(nullptr, config_, Mode::kDryRun).Db.get()), before);
  EXPECT_EQ(rows(*d, "SELECT count(*) FROM user"), std::vector<std::string>{"2"});
  // The snapshot stays in its temporary folder.
  int found = 0;
  // Each match adds 1, so a total of 1 means one trial was made and its copy was kept after the
  // failure.
  for (const auto& e : std::filesystem::directory_iterator(snapshots)) {
    found += e.path().filename().string().starts_with("db") &&
             std::filesystem::exists(e.path() / "snapshot.db");
  }
  EXPECT_EQ(found, 1);
}

TEST(SchemaSyncDeathTest, UnopenableDatabaseEndsTheProcess) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  db::DbConfig other{.Type = "oracle", .DbName = "tessarine"};
  EXPECT_EXIT(NewSchema(nullptr, other, Mode::kApply), ::testing::ExitedWithCode(1),
              "unsupported database type");
  // Port 1 on the loopback address normally has no listener, so the connection is refused at once.
  // It also shows that NewSchema connects right away and not at the first query.
  db::DbConfig mysql{.Type = "mysql", .Host = "127.0.0.1", .Port = 1, .DbName = "tessarine"};
  EXPECT_EXIT(NewSchema(nullptr, mysql, Mode::kApply), ::testing::ExitedWithCode(1),
              "cannot connect to the database tessarine at 127.0.0.1:1");
  GTEST_FLAG_SET(death_test_style, style);
}

// ---- endpoint operations ----

class SchemaOperationTest : public SchemaSyncTest {
 protected:
  // The base class members are built before this initialiser runs, so open(), config_ and out_ are
  // ready. Tests of this fixture therefore start from a migrated database with nothing pending;
  // dump() quotes and escapes the path for the JSON text.
  std::unique_ptr<db::Database> d_ = [this] {
    auto d = open();
    d->SetConfigText(R"({"type":"sqlite","dbName":)" + nlohmann::json(config_.DbName).dump() + "}");
    syncDB(config_, d.get(), out_);
    return d;
  }();
};

TEST_F(SchemaOperationTest, UpToDateDatabase) {
  auto shown = ShowSchema(*d_);
  EXPECT_FALSE(shown.Error);
  EXPECT_THAT(shown.Value.get<std::string>(), HasSubstr("CREATE TABLE `user`"));

  auto preview = ShowSchemaChanges(*d_);
  EXPECT_FALSE(preview.Error);
  // Nothing pending is an empty string, which differs from the null value that accompanies a
  // configuration or connection error.
  EXPECT_EQ(preview.Value, "");

  LogCapture logs;
  auto applied = ApplySchemaChanges(*d_);
  EXPECT_FALSE(applied.Error);
  EXPECT_EQ(applied.Value, nlohmann::json::array());
  EXPECT_TRUE(logs.HasPlain("No changes required"));
}

TEST_F(SchemaOperationTest, HandMadeTableIsPreviewedAndSkipped) {
  d_->Root().ExecScript("CREATE TABLE by_hand (x); CREATE TABLE by_hand2 (y);");
  auto preview = ShowSchemaChanges(*d_);
  // Statements are joined by line ends without closing semicolons, so the text is meant for
  // reading and is not a runnable script.
  EXPECT_EQ(preview.Value, "DROP TABLE `by_hand`\nDROP TABLE `by_hand2`");
  ::testing::internal::CaptureStdout();
  // The operation takes no output argument and prints to standard output, which is why the listing
  // is captured there.
  auto applied = ApplySchemaChanges(*d_);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(applied.Error);
  // The value names what was pending, including the two drops that were skipped, so it is no proof
  // that a statement ran.
  EXPECT_EQ(applied.Value, nlohmann::json({"DROP TABLE `by_hand`", "DROP TABLE `by_hand2`"}));
  EXPECT_THAT(printed, HasSubstr("-- Skipped: DROP TABLE `by_hand`;\n"));
  EXPECT_EQ(rows(*d_, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'by_hand%'"),
            std::vector<std::string>{"2"});
}

TEST_F(SchemaOperationTest, FailedApplyReturnsListAndError) {
  // Both rows share the iid 'g' but have different addresses, so recreating user_iid_u is the one
  // step that can fail.
  d_->Root().ExecScript(
      "DROP INDEX user_iid_u;"
      "INSERT INTO user (id, created_date, created_by_id, updated_date, updated_by_id, iid, name, "
      "email, role) VALUES ('a', 'x', 'a', 'x', 'a', 'g', 'A', 'a@x', 'editor'), "
      "('b', 'x', 'b', 'x', 'b', 'g', 'B', 'b@x', 'editor');");
  ::testing::internal::CaptureStdout();
  auto applied = ApplySchemaChanges(*d_);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(applied.Error);
  EXPECT_THAT(*applied.Error, HasSubstr("UNIQUE constraint failed"));
  // The list comes back along with the error, so a caller can see which statements were attempted
  // although the change was rolled back.
  EXPECT_EQ(applied.Value, nlohmann::json({"CREATE UNIQUE INDEX `user_iid_u` ON `user` (`iid`)"}));
}

TEST_F(SchemaOperationTest, UnreadableSettingsAreTheError) {
  d_->SetConfigText("");
  // The first two entries fix the pointer type of the list, and that type selects the overload of
  // ApplySchemaChanges without an event.
  for (auto op : {&ShowSchema, &ShowSchemaChanges, &ApplySchemaChanges}) {
    auto r = op(*d_);
    EXPECT_EQ(r.Error, "DB_CONFIG is not set");
    EXPECT_TRUE(r.Value.is_null());
  }
}

TEST_F(SchemaOperationTest, ConnectionThatCannotOpenIsTheError) {
  // One case per facility: a server configuration without a host, and an SQLite file in a folder
  // that does not exist. SQLite can create a missing file but not its folder.
  const std::string unopenable[] = {
      R"({"type":"mysql","dbName":"tessarine"})",
      R"({"type":"sqlite","dbName":"/nonexistent-folder/sub/tessarine.db"})",
  };
  for (const auto& text : unopenable) {
    // d_ itself stays open on the good database. The operations still fail, because they connect
    // by the configuration text and not through the open database.
    d_->SetConfigText(text);
    for (auto op : {&ShowSchema, &ShowSchemaChanges, &ApplySchemaChanges}) {
      auto r = op(*d_);
      ASSERT_TRUE(r.Error) << text;
      EXPECT_FALSE(r.Error->empty());
      EXPECT_TRUE(r.Value.is_null()) << text;
    }
  }
  // A failed open must not leave the missing folder behind.
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-folder"));
}

}  // namespace
}  // namespace tessarine::schema
