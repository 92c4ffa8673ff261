// JSON strings written as text agree with the document encoder.
#include "api/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tessarine::api {
namespace {

TEST(AppendJSONStringTest, AgreesWithTheEncoder) {
  const std::string cases[] = {
      "",
      "plain@example.com",
      "quote \" and backslash \\",
      "controls \b\f\n\r\t \x01 \x1f end",
      "\x7f del stays",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",  // 2-, 3- and 4-byte sequences
      "<b>&</b>",                                   // escaped later, over the whole reply
  };
  for (const auto& c : cases) {
    std::string out = "x";
    AppendJSONString(out, c);
    EXPECT_EQ(out, "x" + nlohmann::json(c).dump()) << c;
  }
}

TEST(AppendJSONStringTest, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},                                  // cut short
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJSONString(out, c.in);
    EXPECT_EQ(out, c.want);
    EXPECT_NO_THROW((void)nlohmann::json::parse(out)) << out;
  }
}

}  // namespace
}  // namespace tessarine::api
