// The named statements: every dialect has every text, list markers expand, unknown kinds
// are refused.
#include "domain/statements.hpp"

#include <gtest/gtest.h>

#include "core/message.hpp"

namespace tessarine::domain {
namespace {

TEST(StatementsTest, EveryDialectHasEveryText) {
  for (const char* type : {"sqlite", "mysql"}) {
    const Statements& sql = StatementsFor(type);
    // The table is a row of texts: walk it as such.
    const auto* first = reinterpret_cast<const std::string_view*>(&sql);
    const size_t n = sizeof(Statements) / sizeof(std::string_view);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_FALSE(first[i].empty()) << type << " text " << i;
      EXPECT_LE(first[i].find("(?*)"), first[i].rfind("(?*)")) << type << " text " << i;
    }
  }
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
