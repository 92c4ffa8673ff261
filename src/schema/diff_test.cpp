// Tests of the schema-diff facility: the dump, the generated statements for each kind of
// difference, the drop rule and the transactional applier.
#include "schema/diff.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/db.hpp"
#include "db/test_support.hpp"

namespace tessarine::schema {
namespace {

// These tests run the schema-diff facility against real SQLite connections, in memory except where
// two connections must share one file. Mem opens a connection, runs its setup SQL in the
// constructor and closes the connection in the destructor. The diff and drop-rule tests need no
// database handle: they walk tables of cases and compare returned text or flags exactly. The apply
// tests run a list, then read rows, the stored schema or the printed text back to see what really
// happened.
struct Mem {
  sqlite3* db = nullptr;
  explicit Mem(const char* ddl = "", const std::string& file = ":memory:") {
    sqlite3_open(file.c_str(), &db);
    exec(ddl);
  }
  ~Mem() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // ASSERT_EQ returns from exec alone, so after a failed setup statement the calling test is
    // marked failed but keeps running.
    ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "");
  }
  std::vector<std::string> rows(const std::string& sql) { return db::testing::RowsOf(db, sql); }
};

TEST(SchemaDumpTest, EmptyDatabaseDumpsEmptyText) {
  Mem m;
  EXPECT_EQ(DumpDDLs(m.db), "");
}

TEST(SchemaDumpTest, TablesViewsIndexesTriggersInThatOrder) {
  // The creation order is deliberately mixed: the index and trigger precede the view, and table b
  // precedes a. Grouping by kind and keeping creation order inside a kind are thus both visible.
  // The UNIQUE column gives b an automatic index without stored SQL, which must not show up in the
  // dump.
  Mem m(
      "CREATE TABLE b (x TEXT UNIQUE);"
      "CREATE INDEX b_x_nu ON b (x);"
      "CREATE TRIGGER b_t AFTER INSERT ON b BEGIN SELECT 1; END;"
      "CREATE VIEW v AS SELECT x FROM b;"
      "CREATE TABLE a (y);");
  EXPECT_EQ(DumpDDLs(m.db),
            "CREATE TABLE b (x TEXT UNIQUE);\n\n"
            "CREATE TABLE a (y);\n\n"
            "CREATE VIEW v AS SELECT x FROM b;\n\n"
            "CREATE INDEX b_x_nu ON b (x);\n\n"
            "CREATE TRIGGER b_t AFTER INSERT ON b BEGIN SELECT 1; END;");
}

// One comparison: `desired` and `live` are passed in the argument order of GenerateDDLs, and
// `want` must match in text and in order.
struct DiffCase {
  const char* name;
  const char* desired;
  const char* live;
  std::vector<std::string> want;
};

TEST(SchemaDiffTest, StatementsForEachDifference) {
  const char* kTable =
      "CREATE TABLE `t` (\n  `id` text NOT NULL,\n  `n` integer,\n  PRIMARY KEY (`id`)\n);";
  // Definitions copied from the desired text keep their spelling, as in "ADD COLUMN z datetime",
  // while names in generated drops come out backquoted. The index of an extra table gets no
  // statement of its own. A NOT NULL column without a default forces a rebuild because SQLite
  // refuses it in ADD COLUMN; the copy then lists only the columns both sides have, so `x` but not
  // `y`.
  const DiffCase cases[] = {
      {"identical", kTable, kTable, {}},
      {"quoting, case and blanks differ",
       kTable,
       "CREATE TABLE T (ID TEXT not null, \"n\" INTEGER, primary key (id))",
       {}},
      {"missing table and its index",
       "CREATE TABLE `a` (`x` text);CREATE INDEX `a_x_nu` ON `a` (`x`);",
       "",
       {"CREATE TABLE `a` (`x` text)", "CREATE INDEX `a_x_nu` ON `a` (`x`)"}},
      {"extra live table",
       "CREATE TABLE `a` (`x` text);",
       "CREATE TABLE `a` (`x` text); CREATE TABLE `extra` (y); CREATE INDEX e_y ON extra (y);",
       {"DROP TABLE `extra`"}},
      {"changed index",
       "CREATE TABLE a (x, y); CREATE INDEX i ON a (x);",
       "CREATE TABLE a (x, y); CREATE INDEX i ON a (y);",
       {"DROP INDEX `i`", "CREATE INDEX i ON a (x)"}},
      {"index turned unique",
       "CREATE TABLE a (x); CREATE UNIQUE INDEX i ON a (x);",
       "CREATE TABLE a (x); CREATE INDEX i ON a (x);",
       {"DROP INDEX `i`", "CREATE UNIQUE INDEX i ON a (x)"}},
      {"extra live index",
       "CREATE TABLE a (x);",
       "CREATE TABLE a (x); CREATE INDEX i ON a (x);",
       {"DROP INDEX `i`"}},
      {"appended columns that ADD COLUMN takes",
       "CREATE TABLE a (x text, `y` numeric NOT NULL DEFAULT true, z datetime);",
       "CREATE TABLE a (x text);",
       {"ALTER TABLE `a` ADD COLUMN `y` numeric NOT NULL DEFAULT true",
        "ALTER TABLE `a` ADD COLUMN z datetime"}},
      {"appended NOT NULL column without default",
       "CREATE TABLE a (x text, y text NOT NULL);",
       "CREATE TABLE a (x text);",
       {"CREATE TABLE `_tessarine_rebuild_a` (x text, y text NOT NULL)",
        "INSERT INTO `_tessarine_rebuild_a` (`x`) SELECT `x` FROM `a`", "DROP TABLE `a`",
        "ALTER TABLE `_tessarine_rebuild_a` RENAME TO `a`"}},
      {"column type changed, indexes recreated",
       "CREATE TABLE a (x integer, y text); CREATE INDEX i ON a (y);",
       "CREATE TABLE a (x text, y text); CREATE INDEX i ON a (y);",
       {"CREATE TABLE `_tessarine_rebuild_a` (x integer, y text)",
        "INSERT INTO `_tessarine_rebuild_a` (`x`, `y`) SELECT `x`, `y` FROM `a`", "DROP TABLE `a`",
        "ALTER TABLE `_tessarine_rebuild_a` RENAME TO `a`", "CREATE INDEX i ON a (y)"}},
      {"column removed",
       "CREATE TABLE a (x);",
       "CREATE TABLE a (x, gone);",
       {"CREATE TABLE `_tessarine_rebuild_a` (x)",
        "INSERT INTO `_tessarine_rebuild_a` (`x`) SELECT `x` FROM `a`", "DROP TABLE `a`",
        "ALTER TABLE `_tessarine_rebuild_a` RENAME TO `a`"}},
      {"view replaced and trigger removed",
       "CREATE TABLE a (x); CREATE VIEW v AS SELECT x FROM a;",
       "CREATE TABLE a (x); CREATE VIEW v AS SELECT 1 AS x FROM a;"
       "CREATE TRIGGER tr AFTER INSERT ON a BEGIN SELECT 1; END;",
       {"DROP VIEW `v`", "CREATE VIEW v AS SELECT x FROM a", "DROP TRIGGER `tr`"}},
  };
  for (const auto& c : cases) {
    // The loop reuses one EXPECT line, so the trace is what tells which case failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GenerateDDLs(c.desired, c.live), c.want);
  }
}

TEST(SchemaDiffTest, UnparsableSchemaIsAnError) {
  // Each side is broken in turn while the other stays valid, so both parses have to report their
  // error.
  EXPECT_THROW(GenerateDDLs("CREATE TABLE (", ""), std::runtime_error);
  EXPECT_THROW(GenerateDDLs("", "CREATE NONSENSE"), std::runtime_error);
}

// `index` is the position in `list` being judged; the statements around it matter, since the rule
// looks at the neighbours of a drop.
struct DropCase {
  const char* name;
  std::vector<std::string> list;
  size_t index;
  bool skipped;
};

TEST(SchemaDiffTest, OnlyRebuildDropsMayRun) {
  // These two strings are the neighbours a permitted drop needs. With copy at 0 and rename at 2,
  // "DROP TABLE `a`" at 1 may run; changing either neighbour, the table name or the drop's own
  // text makes it skipped. Even a string literal containing the words counts as a drop.
  const std::string copy = "INSERT INTO `_tessarine_rebuild_a` (`x`) SELECT `x` FROM `a`";
  const std::string rename = "ALTER TABLE `_tessarine_rebuild_a` RENAME TO `a`";
  const DropCase cases[] = {
      {"not a drop", {"CREATE TABLE a (x)"}, 0, false},
      {"plain drop", {"DROP TABLE `a`"}, 0, true},
      {"rebuild drop", {copy, "DROP TABLE `a`", rename}, 1, false},
      {"drop of another table", {copy, "DROP TABLE `b`", rename}, 1, true},
      {"no copy before", {"SELECT 1", "DROP TABLE `a`", rename}, 1, true},
      {"no rename after", {copy, "DROP TABLE `a`", "SELECT 1"}, 1, true},
      {"drop with more text", {copy, "DROP TABLE `a`; DROP TABLE `b`", rename}, 1, true},
      {"drop inside another statement", {"CREATE VIEW w AS SELECT 'DROP TABLE'"}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSkippedDrop(c.list, c.index), c.skipped);
  }
}

TEST(SchemaApplyTest, RunsInOrderAndSkipsTableDrops) {
  Mem m("CREATE TABLE keep (x); INSERT INTO keep VALUES (1);");
  std::string printed;
  // The drop stands in the middle to show that skipping it does not end the run: the insert after
  // it must still take effect.
  ApplyStatements(m.db, {"CREATE TABLE b (y)", "DROP TABLE `keep`", "INSERT INTO b VALUES (2)"},
                  [&](std::string_view t) { printed += t; });
  EXPECT_EQ(printed,
            "-- Apply --\nCREATE TABLE b (y);\n-- Skipped: DROP TABLE `keep`;\n"
            "INSERT INTO b VALUES (2);\n");
  EXPECT_EQ(m.rows("SELECT x FROM keep"), std::vector<std::string>{"1"});
  EXPECT_EQ(m.rows("SELECT y FROM b"), std::vector<std::string>{"2"});
}

TEST(SchemaApplyTest, FailingStatementRollsEverythingBack) {
  Mem m("CREATE TABLE a (x UNIQUE); INSERT INTO a VALUES (1);");
  std::string printed;
  // The first statement succeeds and the second breaks the UNIQUE constraint, so the absence of b
  // afterwards proves that finished DDL is undone too.
  EXPECT_THROW(ApplyStatements(m.db, {"CREATE TABLE b (y)", "INSERT INTO a VALUES (1)"},
                               [&](std::string_view t) { printed += t; }),
               db::DbError);
  EXPECT_TRUE(m.rows("SELECT name FROM sqlite_master WHERE name = 'b'").empty());
  // The failing statement must already be in the output, which requires printing it before running
  // it.
  EXPECT_THAT(printed, ::testing::HasSubstr("INSERT INTO a VALUES (1);"));
}

TEST(SchemaApplyTest, RebuildKeepsEveryRow) {
  Mem m(
      "CREATE TABLE a (id text, x text, gone text); CREATE INDEX i ON a (x);"
      "INSERT INTO a VALUES ('1', 'one', 'g'), ('2', 'two', NULL);");
  const char* desired =
      "CREATE TABLE a (id text NOT NULL, x text, added integer); CREATE INDEX i ON a (x);";
  // Making id NOT NULL and removing a column are beyond ADD COLUMN, so this list takes the rebuild
  // path.
  auto list = GenerateDDLs(desired, DumpDDLs(m.db));
  ApplyStatements(m.db, list, [](std::string_view) {});
  // `added` has no counterpart in the old table, is left out of the copy and therefore reads NULL
  // in both rows.
  EXPECT_EQ(m.rows("SELECT id, x, added FROM a ORDER BY id"),
            (std::vector<std::string>{"1|one|NULL", "2|two|NULL"}));
  // A second comparison must find nothing, although the rename made SQLite rewrite the stored
  // CREATE text.
  EXPECT_TRUE(GenerateDDLs(desired, DumpDDLs(m.db)).empty());
}

// Two processes migrating one file at once: both compared before either applied. The one
// that applies second compares again under the write lock and runs nothing twice.
TEST(SchemaApplyTest, DeltaComparesUnderTheWriteLock) {
  // A file is needed because every ":memory:" connection has a database of its own. The directory
  // is declared before the connections, so it is destroyed after both have closed.
  db::testing::TempDir tmp;
  std::string file = (tmp.path() / "shared.db").string();
  Mem first("", file), second("", file);
  const char* desired = "CREATE TABLE a (id text, x text); CREATE INDEX i ON a (x);";
  // Taken before the first connection applies anything, this list is out of date by the time it is
  // run below.
  auto seenBySecond = GenerateDDLs(desired, DumpDDLs(second.db));
  ASSERT_EQ(seenBySecond.size(), 2u);

  std::string printed;
  EXPECT_EQ(ApplyDelta(first.db, desired, [](std::string_view) {}), seenBySecond);
  EXPECT_THROW(ApplyStatements(second.db, seenBySecond, [](std::string_view) {}), db::DbError)
      << "the stale list fails on the table the first one made";
  // Comparing afresh yields an empty list, so only the heading is printed and no statement is
  // returned.
  EXPECT_TRUE(ApplyDelta(second.db, desired, [&](std::string_view t) { printed += t; }).empty());
  EXPECT_EQ(printed, "-- Apply --\n");
  EXPECT_TRUE(GenerateDDLs(desired, DumpDDLs(second.db)).empty());
}

}  // namespace
}  // namespace tessarine::schema
