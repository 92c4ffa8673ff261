// The named statements: every dialect has every text (the user look-up in one of its two
// forms), list markers expand, unknown kinds are refused, and every statement a record is
// read from selects the columns its scan expects.
#include "domain/statements.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/message.hpp"
#include "db/named_row.hpp"
#include "db/test_support.hpp"
#include "db/user.hpp"
#include "domain/content.hpp"
#include "domain/teams.hpp"
#include "domain/workbooks.hpp"

namespace tessarine::domain {
namespace {

TEST(StatementsTest, EveryDialectHasEveryText) {
  for (const db::Dialect* dialect : db::Dialects()) {
    const std::string_view type = dialect->Name;
    ASSERT_NE(FindStatements(*dialect), nullptr) << "no SQL texts for " << type;
    const Statements& sql = StatementsFor(*dialect);
    EXPECT_EQ(&StatementsFor(type), &sql);
    // The table is a row of texts: walk it as such.
    const auto* first = reinterpret_cast<const std::string_view*>(&sql);
    const size_t n = sizeof(Statements) / sizeof(std::string_view);
    // The user look-up is read either over ranges or as a superset: one of the two forms.
    const std::string_view* oneForm[] = {&sql.UserLovBetween, &sql.UserLovBetweenLike,
                                         &sql.UserLovFromLike, &sql.UserLovLike};
    for (size_t i = 0; i < n; ++i) {
      EXPECT_LE(first[i].find("(?*)"), first[i].rfind("(?*)")) << type << " text " << i;
      if (std::ranges::find(oneForm, &first[i]) != std::end(oneForm)) continue;
      // A dialect without the one-statement push writes the recent list in a transaction.
      if (&first[i] == &sql.PushRecentList) continue;
      // One writer at a time needs no workbook row written for a cluster's certification.
      if (&first[i] == &sql.CertifyWorkbookUp || &first[i] == &sql.CertifyWorkbookBack) {
        EXPECT_EQ(first[i].empty(), dialect->IsSqliteFile()) << type << " text " << i;
        continue;
      }
      EXPECT_FALSE(first[i].empty()) << type << " text " << i;
    }
    const bool ranges = !sql.UserLovBetween.empty() && !sql.UserLovBetweenLike.empty() &&
                        !sql.UserLovFromLike.empty();
    const bool noRanges =
        sql.UserLovBetween.empty() && sql.UserLovBetweenLike.empty() && sql.UserLovFromLike.empty();
    EXPECT_TRUE(ranges ? sql.UserLovLike.empty() : noRanges && !sql.UserLovLike.empty()) << type;
  }
  // A server database pushes in one statement (the row is never held between round trips).
  EXPECT_FALSE(StatementsFor("mysql").PushRecentList.empty());
  EXPECT_THROW(StatementsFor("oracle"), core::Error);
}

TEST(StatementsTest, ListMarkerExpands) {
  struct Case {
    std::string_view sql;
    size_t n;
    std::string want;
  } cases[] = {
      {"WHERE id IN (?*)", 1, "WHERE id IN (?)"},
      {"WHERE a = ? AND id IN (?*) LIMIT 1", 3, "WHERE a = ? AND id IN (?, ?, ?) LIMIT 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandList(c.sql, c.n), c.want) << c.sql;
  EXPECT_THROW(ExpandList("WHERE id = ?", 2), core::Error);
  EXPECT_THROW(ExpandList("WHERE id IN (?*)", 0), core::Error);
}

// Every statement a record is read from, run on a database with one user in one team and
// one workbook granted to both, and scanned with the column set its operation scans with:
// a declared column missing from a statement's result fails here.
TEST(StatementColumnsTest, EveryRecordStatementSelectsTheScannedColumns) {
  db::testing::TempDir tmp;
  auto database = db::testing::OpenTestDatabase(tmp.path());
  auto h = database->Root();
  const char* at = "2024-01-01 00:00:00+00:00";
  h.Exec(
      "INSERT INTO user (id,version,created_date,created_by_id,updated_date,updated_by_id,"
      "name,email,is_active,role) VALUES ('u',1,?,'u',?,'u','Ann','a@x.test',1,'editor')",
      {at, at});
  const std::string head = "(id,version,created_date,created_by_id,updated_date,updated_by_id,";
  h.Exec("INSERT INTO team " + head +
             "name,description,is_active) VALUES ('t',1,?,'u',?,'u','T','d',1)",
         {at, at});
  h.Exec("INSERT INTO team_member " + head +
             "team_id,member_id,role) VALUES ('m',1,?,'u',?,'u','t','u','editor')",
         {at, at});
  h.Exec("INSERT INTO workbook " + head +
             "name,description,is_active,locked_by_id,content_id) "
             "VALUES ('w',1,?,'u',?,'u','W','d',1,NULL,'c')",
         {at, at});
  h.Exec("INSERT INTO workbook_content " + head +
             "workbook_id,content) VALUES ('c',1,?,'u',?,'u','w','{}')",
         {at, at});
  for (const char* grant :
       {"('a',1,?,'u',?,'u','w','u',NULL,'admin')", "('b',1,?,'u',?,'u','w',NULL,'t','viewer')"}) {
    h.Exec(
        "INSERT INTO workbook_access " + head + "workbook_id,user_id,team_id,role) VALUES " + grant,
        {at, at});
  }

  using workbook::Workbook;
  using workbook::WorkbookAccess;
  using workbook::WorkbookContent;
  static const auto wholeWorkbook = db::AllColumns<Workbook>();
  static const auto wholeContent = db::AllColumns<WorkbookContent>();
  static const auto contentHead = db::ColumnsBut<WorkbookContent>({"content"});
  static const auto wholeUser = db::AllColumns<db::User>();
  // A scan of the record a statement is read into, with the operation's column set.
  auto scan = [](const auto& set) {
    return [&set](const db::NamedRow& row) {
      typename std::remove_cvref_t<decltype(set)>::Record rec;
      db::Scan(row, rec, set);
    };
  };
  const Statements& sql = StatementsFor("sqlite");
  struct Case {
    const char* what;
    std::string text;
    db::Params params;
    std::function<void(const db::NamedRow&)> scan;
  } cases[] = {
      {"MyWorkbooks", std::string(sql.MyWorkbooks), {"u"}, scan(Workbook::ListColumns())},
      {"MyWorkbooksWithTeams",
       ExpandList(sql.MyWorkbooksWithTeams, 1),
       {"u", "t", "u"},
       scan(Workbook::ListColumns())},
      {"TeamWorkbooks", std::string(sql.TeamWorkbooks), {"t"}, scan(Workbook::ListColumns())},
      {"WorkbookGrants",
       std::string(sql.WorkbookGrants),
       {"w"},
       scan(WorkbookAccess::GrantColumns())},
      {"WorkbookWithContent", std::string(sql.WorkbookWithContent), {"w"}, scan(wholeWorkbook)},
      {"ContentHead", std::string(sql.ContentHead), {"w"}, scan(contentHead)},
      {"ContentRow", std::string(sql.ContentRow), {"w"}, scan(wholeContent)},
      {"VisibleTeams",
       std::string(sql.VisibleTeams),
       {"u", true, "admin"},
       scan(team::Team::ListColumns())},
      {"MyActiveTeams",
       std::string(sql.MyActiveTeams),
       {true, "u"},
       scan(team::Team::ListColumns())},
      {"TeamMembers", std::string(sql.TeamMembers), {"t"}, scan(team::TeamMember::ListColumns())},
      {"UserListPage", std::string(sql.UserListPage), {"", "", "", 10, 0}, scan(wholeUser)},
  };
  for (const auto& c : cases) {
    int64_t rows = 0;
    EXPECT_NO_THROW(rows = db::QueryNamed(h, c.text, c.params, c.scan)) << c.what;
    EXPECT_GT(rows, 0) << c.what << ": the fixture should answer";
  }
}

}  // namespace
}  // namespace tessarine::domain
