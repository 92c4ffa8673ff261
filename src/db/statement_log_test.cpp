// The statement log's entries written directly: where values go, quoted question marks,
// unknown row counts, slow statements and failures.
#include "db/statement_log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tessarine::db {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs a table of cases through LogStatement with a sink that collects the entries, then checks
// each entry for text it must and must not contain. Because the sink is set, the text form is
// written whatever the log format, and standard output stays untouched. Colour codes stand between
// the parts of an entry, so the cases match fragments instead of whole lines.
TEST(StatementLogTest, EntryShapes) {
  using namespace std::chrono_literals;
  // Outlives the table, whose failure case keeps only a pointer to it.
  const DbError failed(DbError::Kind::kOther, 1, "no such table: t");
  struct Case {
    const char* name;
    LoggedValues values;
    std::string_view sql;
    Params params;
    std::chrono::steady_clock::duration elapsed;
    int64_t rows;
    const DbError* error;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // In the first case the three quoted marks take no value, so "x" goes to a and 2 to b.
  const Case cases[] = {
      {"values inlined, quoted marks kept", LoggedValues::kInlined,
       "SELECT '?', \"?\", `?` FROM t WHERE a = ? AND b = ?", {"x", 2}, 3ms, 1, nullptr,
       {"SELECT '?', \"?\", `?` FROM t WHERE a = 'x' AND b = 2", "[rows:1]", "[3.000ms]"},
       {"SLOW SQL"}},
      {"placeholders only", LoggedValues::kPlaceholders, "UPDATE t SET a = ? WHERE b = ?",
       {"personal", 7}, 1ms, 0, nullptr, {"UPDATE t SET a = ? WHERE b = ?", "[rows:0]"},
       {"personal"}},
      {"a secret is masked when inlined", LoggedValues::kInlined, "UPDATE t SET p = ?",
       {Secret{"hash"}}, 1ms, 1, nullptr, {"UPDATE t SET p = ***"}, {"hash"}},
      {"fewer values than marks leaves the rest", LoggedValues::kInlined, "SELECT ?, ?", {1},
       1ms, 1, nullptr, {"SELECT 1, ?"}, {}},
      {"rows unknown, slow", LoggedValues::kInlined, "SELECT 1", {}, 1500ms, -1, nullptr,
       {"[rows:-]", "SLOW SQL >= 1s", "[1500.000ms]"}, {}},
      {"a failure names its cause", LoggedValues::kInlined, "SELECT * FROM t", {}, 1ms, -1,
       &failed, {"no such table: t", "SELECT * FROM t"}, {"SLOW SQL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> entries;
    // The entry is copied, since the view points into a buffer that the thread's next call
    // overwrites.
    LogStatement([&](std::string_view e) { entries.emplace_back(e); }, c.values,
                 std::source_location::current(), c.elapsed, c.rows, c.sql, c.params, c.error);
    // Stops here when nothing was collected, because front() needs an element.
    ASSERT_EQ(entries.size(), 1u);
    const std::string& e = entries.front();
    EXPECT_TRUE(e.starts_with("\r\n"));
    EXPECT_TRUE(e.ends_with("\n"));
    // The caller location is taken at the call above, hence this file; the number after the colon
    // is left open.
    EXPECT_THAT(e, HasSubstr("db/statement_log_test.cpp:"));
    for (const auto& p : c.present) EXPECT_THAT(e, HasSubstr(p));
    for (const auto& a : c.absent) EXPECT_THAT(e, Not(HasSubstr(a)));
  }
}

}  // namespace
}  // namespace tessarine::db
