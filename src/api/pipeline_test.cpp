// Pure pieces of the pipeline: DurationMS, JSON escaping, the CSRF double-submit check.
#include "api/pipeline.hpp"

#include <gtest/gtest.h>

namespace tessarine::api {
namespace {

using namespace std::chrono_literals;

TEST(PipelineTest, DurationMSTable) {
  struct Case {
    std::chrono::nanoseconds d;
    int64_t want;
  } cases[] = {{0ns, 1}, {999us, 1}, {1ms, 2}, {1999us, 2}, {250ms, 251}, {2s, 2001}};
  for (const auto& c : cases) EXPECT_EQ(DurationMS(c.d), c.want) << c.d.count();
}

TEST(PipelineTest, EncodeEscapesHtmlCharactersAndLineSeparators) {
  Json v = {{"a", "<b>&</b>"}, {"ls", "x\u2028y\u2029z"}, {"u", "é€"}};
  EXPECT_EQ(EncodeJSON(v),
            R"({"a":"\u003cb\u003e\u0026\u003c/b\u003e","ls":"x\u2028y\u2029z","u":"é€"})");
  std::string plain = R"({"k":"nothing to escape"})";
  std::string copy = plain;
  EscapeEncodedJSON(copy);
  EXPECT_EQ(copy, plain);
}

TEST(PipelineTest, ValidateRequestCSRFTable) {
  struct Case {
    const char* cookie;  // nullptr: no cookie header
    const char* header;  // nullptr: no header
    bool want;
  } cases[] = {
      {"abc", "abc", true},       {"abc", "abd", false}, {"abc", nullptr, false},
      {"", "", false},            {nullptr, "abc", false}, {"abc", "ABC", false},
      {"abc", "abcd", false},
  };
  for (const auto& c : cases) {
    http::Request req;
    if (c.cookie) req.headers.Add("Cookie", std::string("other=1; csrf_token=") + c.cookie);
    if (c.header) req.headers.Add("X-CSRF-TOKEN", c.header);
    EXPECT_EQ(ValidateRequestCSRF(req), c.want)
        << (c.cookie ? c.cookie : "-") << " / " << (c.header ? c.header : "-");
  }
}

TEST(PipelineTest, CSRFCookieIsFreshEachTime) {
  http::Response a, b;
  ASSERT_TRUE(WriteCSRFToken(a));
  ASSERT_TRUE(WriteCSRFToken(b));
  std::string ca(a.headers.Get("Set-Cookie")), cb(b.headers.Get("Set-Cookie"));
  EXPECT_NE(ca, cb);
  EXPECT_TRUE(ca.starts_with("csrf_token=")) << ca;
  EXPECT_EQ(ca.substr(ca.find(';')), "; Path=/; Max-Age=600; Secure");
  EXPECT_EQ(ca.find(';') - std::string("csrf_token=").size(), 64u);
}

}  // namespace
}  // namespace tessarine::api
