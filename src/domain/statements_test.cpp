// The named statements: every dialect has every text (the user look-up in one of its two
// forms), list markers expand, unknown kinds are refused.
#include "domain/statements.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/message.hpp"

namespace tessarine::domain {
namespace {

TEST(StatementsTest, EveryDialectHasEveryText) {
  for (const char* type : {"sqlite", "mysql"}) {
    const Statements& sql = StatementsFor(type);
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

}  // namespace
}  // namespace tessarine::domain
