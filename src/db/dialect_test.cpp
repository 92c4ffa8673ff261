// The dialects: one per engine with its own name, folder and opener; how each writes names
// and parameter marks; a database keeps the dialect it was opened in.
#include "db/dialect.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/settings_table.hpp"
#include "db/db.hpp"
#include "db/entity.hpp"
#include "db/test_support.hpp"

namespace tessarine::db {
namespace {

// Checks the registered dialects against their lookups and the configured choices, then the text a
// dialect writes, and last the path of a statement through a database. Hand-built dialects cover
// double quotes and numbered marks, because each registered one reads the house form unchanged.
// For the path, a fake engine hands out connections that append the SQL they receive to a vector
// owned by the test, so the assertions see the text after rewriting. That vector must outlive the
// database using it.
TEST(DialectTest, EveryDialectIsComplete) {
  std::set<std::string_view> names, folders;
  for (const Dialect* d : Dialects()) {
    SCOPED_TRACE(d->Name);
    EXPECT_FALSE(d->Name.empty());
    EXPECT_TRUE(names.insert(d->Name).second) << "two dialects share a name";
    EXPECT_TRUE(folders.insert(d->SchemaFolder).second) << "two dialects share a folder";
    EXPECT_NE(d->Open, nullptr);
    // Compared by address: both lookups must return the listed object itself, since TableDef::In
    // finds a table's prepared SQL by that same pointer.
    EXPECT_EQ(FindDialect(d->Name), d);
    EXPECT_EQ(&DialectFor(d->Name), d);
    EXPECT_TRUE(OpenerFor(d->Name));
    // A server is reached on its own port when DB_PORT does not name one.
    EXPECT_EQ(d->DefaultPort > 0, d->IsServer());
  }
  // DB_TYPE's choices, checked at start-up before any database opens, are the dialects.
  std::set<std::string_view> choices;
  std::string_view rest = core::SettingOf("DB_TYPE").Choices;
  // Each pass takes the text before the next bar, then drops it together with the bar: "a|b"
  // inserts "a" and leaves "b".
  for (size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1)) {
    choices.insert(rest.substr(0, bar));
  }
  // The last choice has no bar after it, so the loop leaves it in rest.
  choices.insert(rest);
  EXPECT_EQ(choices, names) << "DB_TYPE's choices in core/settings_table.cpp";
  EXPECT_EQ(Dialects().front(), &SqliteDialect());
  EXPECT_EQ(FindDialect("oracle"), nullptr);
  EXPECT_FALSE(OpenerFor("oracle"));
  // A try block instead of EXPECT_THROW, because the message is compared as well. FAIL returns
  // from the test when nothing is thrown.
  try {
    DialectFor("oracle");
    FAIL() << "no error";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "unsupported database type \"oracle\"");
  }
  // Every name, quoted, the last after " or ".
  const std::string listed = DialectNames();
  for (const Dialect* d : Dialects()) {
    EXPECT_NE(listed.find("\"" + std::string(d->Name) + "\""), std::string::npos) << listed;
  }
  EXPECT_TRUE(listed.ends_with(" or \"" + std::string(Dialects().back()->Name) + "\"")) << listed;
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
    // Three marks counted from 2. InsertAll relies on such a start: with three columns, its second
    // row begins at $4. Question marks carry no number, so the start does not show in them.
    EXPECT_EQ(c.d->Parameters(3, 2), c.marks);
  }
  EXPECT_EQ(numbered.Parameter(7), "$7");
  // A count of zero gives empty text, without a stray mark or separator.
  EXPECT_EQ(backquoted.Parameters(0), "");
  // Both engines of this build read the shared backquoted form.
  for (const Dialect* d : Dialects()) EXPECT_EQ(d->Quote("a`b"), QuoteName("a`b")) << d->Name;
}

TEST(DialectTest, HouseFormIsRewrittenForAnotherDialect) {
  const Dialect numbered{.Name = "b", .IdentifierQuote = '"', .Marks = ParameterMarks::kNumbered};
  struct Case {
    std::string_view house, want;
  } cases[] = {
      {"SELECT `id` FROM `user` WHERE `email` = ? AND role IN (?, ?)",
       "SELECT \"id\" FROM \"user\" WHERE \"email\" = $1 AND role IN ($2, $3)"},
      // Literals keep their marks and quotes, doubled quotes included.
      {"SELECT '?', 'it''s `x`', \"a?\" FROM `t` WHERE a = ?",
       "SELECT '?', 'it''s `x`', \"a?\" FROM \"t\" WHERE a = $1"},
      {"UPDATE `we``ird` SET v = ?", "UPDATE \"we`ird\" SET v = $1"},
      {"SELECT 1", "SELECT 1"},
      // An unclosed literal is copied to the end, marks and all.
      {"SELECT 'open ?", "SELECT 'open ?"},
  };
  // Marks are numbered from 1, left to right, and those inside literals use up no number: in the
  // second case two question marks stay and the last one becomes $1. A doubled backquote in a name
  // turns into a single one, as only the new quote character needs doubling.
  for (const auto& c : cases) EXPECT_EQ(numbered.Adapt(c.house), c.want) << c.house;
  // The dialects of this build read the house form as it is.
  for (const Dialect* d : Dialects()) {
    EXPECT_TRUE(d->ReadsHouseForm()) << d->Name;
    EXPECT_EQ(d->Adapt(cases[0].house), cases[0].house) << d->Name;
  }
}

// A connection that keeps the statements it is given.
class RecordingConn final : public detail::Conn {
 public:
  // Keeps a reference, so the test can still read the statements after the connection has moved
  // into the database.
  explicit RecordingConn(std::vector<std::string>& seen) : seen_(seen) {}
  // Parameters and row callback are ignored and no row is delivered. The text is copied because
  // the view need not outlive the call.
  int64_t Run(std::string_view sql, const Params&, const std::function<void(const Row&)>*) override {
    seen_.emplace_back(sql);
    return 0;
  }
  int64_t RunScript(std::string_view sql) override {
    seen_.emplace_back(sql);
    return 0;
  }
  // Transaction control only moves the flag and records nothing, so the expected list holds no
  // begin or commit entries.
  void Begin(TxMode) override { inTx_ = true; }
  void Commit() override { inTx_ = false; }
  void Rollback() override { inTx_ = false; }
  bool InTransaction() const override { return inTx_; }

 private:
  std::vector<std::string>& seen_;
  bool inTx_ = false;
};

// Connections of one engine share one vector, which keeps their statements in the order they
// arrive.
class RecordingEngine final : public detail::Engine {
 public:
  explicit RecordingEngine(std::vector<std::string>& seen) : seen_(seen) {}
  std::unique_ptr<detail::Conn> Connect() override {
    return std::make_unique<RecordingConn>(seen_);
  }

 private:
  std::vector<std::string>& seen_;
};

TEST(DialectTest, EveryStatementReachesTheEngineInItsDialect) {
  // Static because the database refers to this very object, as the address check below shows, and
  // so it must live at least as long.
  static const Dialect numbered{.Name = "numbered",
                                .Kind = Storage::kServer,
                                .IdentifierQuote = '"',
                                .Marks = ParameterMarks::kNumbered};
  std::vector<std::string> seen;
  auto engine = std::make_unique<RecordingEngine>(seen);
  // Connects while the test still owns the engine; the call below moves both away.
  auto first = engine->Connect();
  DbOptions options;
  options.LogStatements = StatementLogging::kOff;
  // The dialect is passed explicitly because this local object is not one of Dialects(). The later
  // "mysql" database leaves the argument out.
  auto db = Database::WithEngine(DbConfig{.Type = "numbered"}, std::move(options),
                                 std::move(engine), std::move(first), &numbered);
  EXPECT_EQ(&db->Dialect(), &numbered);
  db->Root().Exec("UPDATE `team` SET `name` = ? WHERE `id` = ?", {"a", "b"});
  db->Root().Query("SELECT `name` FROM `team` WHERE `id` = ?", {"b"}, nullptr);
  {
    // The block ends the transaction before seen is compared. Its script is rewritten as a whole
    // and arrives as one entry, both deletes together.
    Transaction tx(*db);
    tx.DB().ExecScript("DELETE FROM `team`; DELETE FROM `user`");
    tx.Commit();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "UPDATE \"team\" SET \"name\" = $1 WHERE \"id\" = $2",
                      "SELECT \"name\" FROM \"team\" WHERE \"id\" = $1",
                      "DELETE FROM \"team\"; DELETE FROM \"user\"",
                  }));
  // A dialect of this build gets the statement as written.
  seen.clear();
  // A new engine is needed, as the first was moved into db, but it can record into the same
  // cleared vector.
  auto engine2 = std::make_unique<RecordingEngine>(seen);
  auto first2 = engine2->Connect();
  auto house = Database::WithEngine(DbConfig{.Type = "mysql"}, {}, std::move(engine2),
                                    std::move(first2));
  house->Root().Exec("UPDATE `team` SET `name` = ? WHERE `id` = ?", {"a", "b"});
  EXPECT_EQ(seen, std::vector<std::string>{"UPDATE `team` SET `name` = ? WHERE `id` = ?"});
}

TEST(DialectTest, DatabaseKeepsTheDialectItWasOpenedIn) {
  testing::TempDir tmp;
  // Declared after tmp and therefore destroyed before it, so the database is gone while the
  // directory object still exists.
  auto db = Database::Open({.Type = "sqlite", .DbName = (tmp.path() / "d.db").string()});
  EXPECT_EQ(&db->Dialect(), &SqliteDialect());
  EXPECT_TRUE(db->Dialect().IsSqliteFile());
  EXPECT_FALSE(MysqlDialect().IsSqliteFile());
  EXPECT_TRUE(MysqlDialect().IsServer());
  EXPECT_THROW(Database::Open({.Type = "oracle"}), DbError);
}

}  // namespace
}  // namespace tessarine::db
