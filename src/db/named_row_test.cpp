// Rows read by column name: values by name whatever their position, a missing column refused,
// and records filled through their declared columns from a selection of them that carries
// every column the scan expects; a declared column the result lacks is refused.
#include "db/named_row.hpp"

#include <gtest/gtest.h>

#include "db/test_support.hpp"
#include "db/user.hpp"

namespace tessarine::db {
namespace {

using testing::OpenTestDatabase;
using testing::TempDir;

// The members build in the order they are declared: the folder first, then the database opened
// inside it. Destruction runs the other way, so the database is gone before its folder; swapping
// the two would break both. GoogleTest makes a new fixture for each test, so no rows carry over.
class NamedRowTest : public ::testing::Test {
 protected:
  // Inserts the account the record tests read back.
  User insertAnn() {
    // The record is returned after Insert has run on it, because the tests compare the ids they
    // read back with its Id.
    User u;
    u.Name = "Ann";
    u.Email = "ann@x.test";
    u.Role = "editor";
    Insert(db_->Root(), u);
    return u;
  }

  TempDir tmp_;
  std::unique_ptr<Database> db_ = OpenTestDatabase(tmp_.path());
};

TEST_F(NamedRowTest, ValuesByNameWhateverTheOrder) {
  // The same five columns in opposite orders: a lookup that went by position could satisfy one
  // selection but not both.
  const char* selections[] = {
      "SELECT 'n' AS name, 7 AS n, NULL AS gone, 1 AS flag, "
      "'2024-03-05 10:11:12.345+00:00' AS at",
      "SELECT '2024-03-05 10:11:12.345+00:00' AS at, 1 AS flag, NULL AS gone, 7 AS n, "
      "'n' AS name",
  };
  for (const char* sql : selections) {
    // The expectations sit inside the callback, so a result without rows would pass unnoticed; the
    // count checked after the query rules that out.
    int rows = 0;
    QueryNamed(db_->Root(), sql, {}, [&](const NamedRow& row) {
      ++rows;
      EXPECT_EQ(row.Text("name"), "n") << sql;
      EXPECT_EQ(row.Int("n"), 7) << sql;
      // A column that is present but NULL is not a missing one: it reads as null or as an empty
      // optional, whereas an absent name makes Has answer false and Text throw.
      EXPECT_TRUE(row.IsNull("gone")) << sql;
      EXPECT_EQ(row.OptText("gone"), std::nullopt) << sql;
      EXPECT_EQ(row.OptBool("flag"), true) << sql;
      EXPECT_EQ(FormatDbTime(row.TimeAt("at")), "2024-03-05 10:11:12.345+00:00") << sql;
      EXPECT_TRUE(row.Has("n"));
      EXPECT_FALSE(row.Has("missing"));
      EXPECT_THROW(row.Text("missing"), DbError);
    });
    EXPECT_EQ(rows, 1);
  }
}

TEST_F(NamedRowTest, PositionsAreKeptForTheWholeResult) {
  std::vector<int64_t> seen;
  // The later SELECTs carry no aliases, since a UNION takes its column names from the first one.
  // Weighting a by 100 shows a swap: the second row gives 2 * 100 + 20 = 220, but 2002 with the
  // columns exchanged.
  QueryNamed(db_->Root(), "SELECT 1 AS a, 10 AS b UNION ALL SELECT 2, 20 UNION ALL SELECT 3, 30",
             {}, [&](const NamedRow& row) { seen.push_back(row.Int("a") * 100 + row.Int("b")); });
  EXPECT_EQ(seen, (std::vector<int64_t>{110, 220, 330}));
}

TEST_F(NamedRowTest, RecordsFilledFromTheColumnsSelected) {
  User u = insertAnn();

  // Some columns, in another order than the table's, beside one that is not the record's.
  static const auto selected = OnlyColumns<User>({"id", "email", "role"});
  std::vector<User> out;
  // The one account is selected twice, so the same column set fills two records from a single
  // result.
  QueryNamed(db_->Root(),
             "SELECT role, 'extra' AS other, email, id FROM `user` UNION ALL "
             "SELECT role, 'extra', email, id FROM `user`",
             {}, [&](const NamedRow& row) {
               // The name is set before the scan to show that Scan leaves it alone. The reference
               // is good only until the next emplace_back, which may move the vector's elements.
               User& r = out.emplace_back();
               r.Name = "kept";
               Scan(row, r, selected);
               EXPECT_EQ(row.Text("other"), "extra");
             });
  ASSERT_EQ(out.size(), 2u);
  for (const auto& r : out) {
    EXPECT_EQ(r.Id, u.Id);
    EXPECT_EQ(r.Email, "ann@x.test");
    EXPECT_EQ(r.Role, "editor");
    EXPECT_EQ(r.Name, "kept") << "a member whose column is not selected keeps its value";
    EXPECT_EQ(r.Version, 0u);
  }

  // Every column: the same record as the table helpers read.
  User whole;
  QueryNamed(db_->Root(), "SELECT * FROM `user`", {},
             [&](const NamedRow& row) { Scan(row, whole); });
  User got = Get<User>(db_->Root(), u.Id);
  EXPECT_EQ(ToJSON(whole), ToJSON(got));
  // Compared on its own, so the check does not depend on the JSON form carrying the password.
  EXPECT_EQ(whole.Password, got.Password);
}

TEST_F(NamedRowTest, ADeclaredColumnMissingFromTheResultIsRefused) {
  User u = insertAnn();
  static const auto all = AllColumns<User>();
  static const auto head = OnlyColumns<User>({"id", "version", "name"});
  static const auto noSecrets = ColumnsBut<User>({"password", "iid"});
  struct Case {
    const char* what;
    const ColumnSet<User>* set;
    // Empty stands for SELECT *, not for a selection of nothing.
    std::vector<std::string_view> selected;
    std::string_view missing;  // empty: the scan succeeds
  };
  // Where several columns are absent, the first of the set is the one named: email and role alone,
  // against id, version and name, are refused for id.
  std::vector<Case> cases = {
      {"all, every column", &all, {}, {}},
      {"a set, its columns and more", &head, {"role", "name", "id", "version", "email"}, {}},
      {"a set, its columns only", &head, {"name", "version", "id"}, {}},
      {"a set, one short", &head, {"id", "name"}, "version"},
      {"a set, none of its columns", &head, {"email", "role"}, "id"},
      {"left out secrets, all else",
       &noSecrets,
       {"id", "version", "created_date", "created_by_id", "updated_date", "updated_by_id", "name",
        "email", "is_active", "last_login_date", "role"},
       {}},
      {"left out secrets, no role",
       &noSecrets,
       {"id", "version", "created_date", "created_by_id", "updated_date", "updated_by_id", "name",
        "email", "is_active", "last_login_date"},
       "role"},
  };
  // Every declared column left out of a whole selection, one at a time.
  for (const auto& c : User::Table().Columns) {
    // The set stays whole while the selection loses one column, so the refusal has to name exactly
    // that column.
    Case k{"all, one left out", &all, {}, c.Name};
    for (const auto& other : User::Table().Columns) {
      if (other.Name != c.Name) k.selected.push_back(other.Name);
    }
    cases.push_back(k);
  }
  for (const auto& c : cases) {
    std::string sql = "SELECT ";
    if (c.selected.empty()) {
      sql += "*";
    } else {
      for (size_t i = 0; i < c.selected.size(); ++i) {
        sql += (i > 0 ? ", " : "") + QuoteName(c.selected[i]);
      }
    }
    sql += " FROM `user`";
    int scanned = 0;
    // Both outcomes go through this one lambda. The counter rises only after Scan has returned, so
    // it stays 0 when the scan refuses the row.
    auto run = [&] {
      QueryNamed(db_->Root(), sql, {}, [&](const NamedRow& row) {
        User r;
        Scan(row, r, *c.set);
        EXPECT_EQ(r.Id, u.Id) << c.what;
        ++scanned;
      });
    };
    if (c.missing.empty()) {
      EXPECT_NO_THROW(run()) << c.what;
      EXPECT_EQ(scanned, 1) << c.what;
      continue;
    }
    // Caught by hand because the message matters too: for version it must contain "no column
    // version in the result", whatever text surrounds it.
    try {
      run();
      ADD_FAILURE() << c.what << ": no refusal without " << c.missing;
    } catch (const DbError& e) {
      const std::string want = "no column " + std::string(c.missing) + " in the result";
      EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_EQ(scanned, 0) << c.what;
  }
  // A set names declared columns only.
  EXPECT_THROW(OnlyColumns<User>({"id", "nickname"}), DbError);
  // An unknown name is refused in an exclusion as well, so a misspelt column cannot silently stay
  // in the set.
  EXPECT_THROW(ColumnsBut<User>({"nickname"}), DbError);
}

}  // namespace
}  // namespace tessarine::db
