// HTTP dates: what parses, what is refused, and that a parsed date prints back the same.
#include "http/types.hpp"

#include <gtest/gtest.h>

namespace tessarine::http {
namespace {

TEST(HTTPDateTest, ParsesWhatItPrints) {
  struct Case {
    const char* text;
    bool parses;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"Thu, 01 Jan 1970 00:00:00 GMT", true},
      {"Fri, 11 Apr 2262 23:47:16 GMT", true},   // the clock's last whole second
      {"Fri, 11 Apr 2262 23:47:17 GMT", false},  // past the clock's range
      {"Tue, 21 Sep 1677 00:12:44 GMT", true},   // its first
      {"Tue, 21 Sep 1677 00:12:43 GMT", false},
      {"Sun, 06 Nov 1 08:49:37 GMT", false},  // year 1
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", false},
      {"Sunday, 06-Nov-94 08:49:37 GMT", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseHTTPDate(c.text);
    ASSERT_EQ(t.has_value(), c.parses);
    if (t) EXPECT_EQ(FormatHTTPDate(*t), c.text);
  }
}

}  // namespace
}  // namespace tessarine::http
