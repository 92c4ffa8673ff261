// The dialects: one per engine with its own name, folder and opener; how each writes names
// and parameter marks; a database keeps the dialect it was opened in.
#include "db/dialect.hpp"

#include <gtest/gtest.h>

#include <set>

#include "db/db.hpp"
#include "db/entity.hpp"
#include "db/test_support.hpp"

namespace tessarine::db {
namespace {

TEST(DialectTest, EveryDialectIsComplete) {
  std::set<std::string_view> names, folders;
  for (const Dialect* d : Dialects()) {
    SCOPED_TRACE(d->Name);
    EXPECT_FALSE(d->Name.empty());
    EXPECT_TRUE(names.insert(d->Name).second) << "two dialects share a name";
    EXPECT_TRUE(folders.insert(d->SchemaFolder).second) << "two dialects share a folder";
    EXPECT_NE(d->Open, nullptr);
    EXPECT_EQ(FindDialect(d->Name), d);
    EXPECT_EQ(&DialectFor(d->Name), d);
    EXPECT_TRUE(OpenerFor(d->Name));
    // A server is reached on its own port when DB_PORT does not name one.
    EXPECT_EQ(d->DefaultPort > 0, d->IsServer());
  }
  EXPECT_EQ(Dialects().front(), &SqliteDialect());
  EXPECT_EQ(FindDialect("oracle"), nullptr);
  EXPECT_FALSE(OpenerFor("oracle"));
  try {
    DialectFor("oracle");
    FAIL() << "no error";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "unsupported database type \"oracle\"");
  }
  EXPECT_EQ(DialectNames(), "\"sqlite\" or \"mysql\"");
}

TEST(DialectTest, NamesAndMarksAreWrittenPerDialect) {
  const Dialect backquoted{.Name = "a", .IdentifierQuote = '`', .Marks = ParameterMarks::kQuestion};
  const Dialect numbered{.Name = "b", .IdentifierQuote = '"', .Marks = ParameterMarks::kNumbered};
  struct Case {
    const Dialect* d;
    std::string_view name, quoted;
    std::string marks;  // Parameters(3, 2)
  } cases[] = {
      {&backquoted, "user", "`user`", "?, ?, ?"},
      {&backquoted, "we`ird", "`we``ird`", "?, ?, ?"},
      {&numbered, "user", "\"user\"", "$2, $3, $4"},
      {&numbered, "say \"hi\"", "\"say \"\"hi\"\"\"", "$2, $3, $4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.d->Quote(c.name), c.quoted);
    EXPECT_EQ(c.d->Parameters(3, 2), c.marks);
  }
  EXPECT_EQ(numbered.Parameter(7), "$7");
  EXPECT_EQ(backquoted.Parameters(0), "");
  // Both engines of this build read the shared backquoted form.
  for (const Dialect* d : Dialects()) EXPECT_EQ(d->Quote("a`b"), QuoteName("a`b")) << d->Name;
}

TEST(DialectTest, DatabaseKeepsTheDialectItWasOpenedIn) {
  testing::TempDir tmp;
  auto db = Database::Open({.Type = "sqlite", .DbName = (tmp.path() / "d.db").string()});
  EXPECT_EQ(&db->Dialect(), &SqliteDialect());
  EXPECT_TRUE(db->Dialect().IsSqliteFile());
  EXPECT_FALSE(MysqlDialect().IsSqliteFile());
  EXPECT_TRUE(MysqlDialect().IsServer());
  EXPECT_THROW(Database::Open({.Type = "oracle"}), DbError);
}

}  // namespace
}  // namespace tessarine::db
