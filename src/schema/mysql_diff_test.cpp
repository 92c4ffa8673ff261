// The MySQL schema comparison without a server: reading the embedded files, the forms of
// types and defaults, and the statements between two table sets.
#include "schema/mysql_diff.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "schema/schema.hpp"

namespace tessarine::schema::mysql {
namespace {

// Live types go through NormalType before they are compared, so a spelling that did not reduce to
// the same form would show up as a change at every start. The number in varchar(32) or datetime(3)
// is a length or precision, part of the type itself, and has to survive.
TEST(MysqlDiffTest, TypesAndDefaultsCompareInOneForm) {
  struct Case {
    std::string_view in, want;
  } types[] = {{"int(11)", "int"},
               {"INT", "int"},
               {"bigint(20)", "bigint"},
               {"tinyint(1)", "tinyint(1)"},
               {"tinyint(4)", "tinyint"},
               {"json", "longtext"},
               {"varchar(32)", "varchar(32)"},
               {"datetime(3)", "datetime(3)"}};
  for (const auto& c : types) EXPECT_EQ(NormalType(c.in), c.want) << c.in;
  // MariaDB reports a string default with its quotes and a missing one as the text NULL, while
  // MySQL gives the bare value, so both forms must meet here.
  EXPECT_EQ(NormalDefault("'editor'"), "editor");
  EXPECT_EQ(NormalDefault("1"), "1");
  EXPECT_EQ(NormalDefault("NULL"), std::nullopt);
  EXPECT_EQ(NormalDefault(std::nullopt), std::nullopt);
}

TEST(MysqlDiffTest, EmbeddedFilesReadAsTheirTables) {
  // DeclaredTables takes its names from the file names without ".sql", so the check below also
  // fails when a file declares a table called something else.
  auto tables = ParseDDL(readFiles("mysql"));
  std::vector<std::string> names;
  for (const auto& t : tables) names.push_back(t.Name);
  // One table per file, in the files' order.
  ASSERT_EQ(names, DeclaredTables("mysql"));
  // Found by name: a table added later may sort anywhere.
  auto table = [&](std::string_view name) -> const TableDef& {
    auto found = std::find_if(tables.begin(), tables.end(),
                              [&](const TableDef& t) { return t.Name == name; });
    // A fatal gtest assertion cannot be used in a lambda that returns a value; the exception fails
    // the test instead.
    if (found == tables.end()) throw std::runtime_error("no table " + std::string(name));
    return *found;
  };
  const TableDef& audit = table("audit_event");
  ASSERT_EQ(audit.Indexes.size(), 3u);
  EXPECT_EQ(audit.Indexes[0].Columns, (std::vector<std::string>{"created_date", "id"}));
  const TableDef& recent = table("recent_data");
  ASSERT_EQ(recent.Indexes.size(), 1u);
  EXPECT_EQ(recent.Indexes[0].Columns, (std::vector<std::string>{"user_id", "entity"}));
  const TableDef& user = table("user");
  // Stops the test before the positions below are read; 12 is the last of 13, so a column added to
  // this table changes these numbers.
  ASSERT_EQ(user.Columns.size(), 13u);
  EXPECT_EQ(user.Columns[12].Name, "role");
  EXPECT_EQ(user.Columns[12].Default, "editor");
  EXPECT_FALSE(user.Columns[12].Nullable);
  EXPECT_EQ(user.Columns[6].Definition, "varchar(255) DEFAULT NULL");
  EXPECT_TRUE(user.Columns[6].Nullable);
  // Against itself nothing is pending; against nothing every table is created.
  EXPECT_TRUE(Generate(tables, tables, Server::kMySQL).empty());
  // With no live tables each desired one gives exactly one statement, hence the equal sizes.
  auto fresh = Generate(tables, {}, Server::kMariaDB);
  ASSERT_EQ(fresh.size(), tables.size());
  EXPECT_NE(fresh[0].find("COLLATE=utf8mb4_uca1400_ai_ci"), std::string::npos) << fresh[0];
  EXPECT_EQ(fresh[0].find("0900"), std::string::npos);
  EXPECT_NE(Generate(tables, {}, Server::kMySQL)[0].find("utf8mb4_0900_ai_ci"), std::string::npos);
}

TEST(MysqlDiffTest, DifferencesBecomeAlterStatementsAndExtraTablesDrops) {
  auto want = ParseDDL(
      "CREATE TABLE `t` (\n  `id` varchar(32) NOT NULL,\n  `a` int NOT NULL DEFAULT '1',\n"
      "  `b` varchar(10) DEFAULT NULL,\n  PRIMARY KEY (`id`),\n  UNIQUE KEY `t_a_u` (`a`),\n"
      "  KEY `t_b_nu` (`b`)\n) ENGINE=InnoDB;");
  auto live = want;
  live[0].Columns.erase(live[0].Columns.begin() + 1);     // `a` missing
  // After the erase `b` has moved from position 2 to 1. Its Definition still reads varchar(10), so
  // the expected MODIFY must come from comparing Type.
  live[0].Columns[1].Type = "varchar(5)";                 // `b` changed
  live[0].Indexes[1].Unique = false;                      // t_a_u no longer unique
  // Must come before the push_back, which would otherwise put t_old_nu in the place this removes.
  live[0].Indexes.pop_back();                             // t_b_nu missing
  live[0].Indexes.push_back({"t_old_nu", false, {"b"}});  // one the files dropped
  live.push_back({"extra", {}, {}, ""});
  // The comparison is exact, so clause order counts: t_a_u is dropped before it is added again
  // under the same name, and column `a` is added before the index that uses it.
  EXPECT_EQ(Generate(want, live, Server::kMySQL),
            (std::vector<std::string>{
                "ALTER TABLE `t` ADD COLUMN `a` int NOT NULL DEFAULT '1' AFTER `id`, "
                "MODIFY COLUMN `b` varchar(10) DEFAULT NULL, DROP INDEX `t_a_u`, "
                "DROP INDEX `t_old_nu`, ADD UNIQUE KEY `t_a_u` (`a`), ADD KEY `t_b_nu` (`b`)",
                "DROP TABLE `extra`"}));
}

TEST(MysqlDiffTest, UnreadableTextIsAnError) {
  EXPECT_THROW(ParseDDL("CREATE VIEW v AS SELECT 1;"), std::runtime_error);
  // A table clause the parser does not know is refused, since skipping it would silently leave it
  // out of the comparison.
  EXPECT_THROW(ParseDDL("CREATE TABLE `t` (`a` int, CONSTRAINT c CHECK (a > 0));"),
               std::runtime_error);
}

}  // namespace
}  // namespace tessarine::schema::mysql
