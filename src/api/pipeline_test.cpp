// Pure pieces of the pipeline: DurationMS, JSON escaping, the CSRF double-submit check.
#include "api/pipeline.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "db/db.hpp"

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

// Byte by byte, as the escaping is defined.
std::string escapedReference(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') {
      out += "\\u003c";
    } else if (s[i] == '>') {
      out += "\\u003e";
    } else if (s[i] == '&') {
      out += "\\u0026";
    } else if (s.substr(i, 3) == "\u2028" || s.substr(i, 3) == "\u2029") {
      out += s[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

TEST(PipelineTest, EscapingTable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz"},
      {"1234567<", "1234567\\u003c"},
      {"<12345678>", "\\u003c12345678\\u003e"},
      {"&&", "\\u0026\\u0026"},
      {"price \u20ac", "price \u20ac"},  // E2 82 AC: another character, kept
      {"1234567\u2028", "1234567\\u2028"},
      {"end \xe2\x80", "end \xe2\x80"},  // cut short: kept as it is
      {"x\xe2\x80\xa9y\xe2", "x\\u2029y\xe2"},
      // 64-byte blocks are scanned whole: a special as the last byte of the first block, as
      // the first of the second, and a separator across their boundary.
      {std::string(63, 'a') + "<" + std::string(64, 'b'),
       std::string(63, 'a') + "\\u003c" + std::string(64, 'b')},
      {std::string(64, 'a') + ">" + std::string(70, 'b'),
       std::string(64, 'a') + "\\u003e" + std::string(70, 'b')},
      {std::string(62, 'a') + "\u2029" + std::string(64, 'b'),
       std::string(62, 'a') + "\\u2029" + std::string(64, 'b')},
      {std::string(200, 'a'), std::string(200, 'a')},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    EscapeEncodedJSON(text);
    EXPECT_EQ(text, c.want) << c.in;
    std::string appended = "[";
    AppendEscapedJSON(appended, c.in);
    EXPECT_EQ(appended, "[" + c.want) << c.in;
  }
}

// Random texts over the bytes that matter, against the byte-by-byte definition: dense and
// sparse specials at every position of the scanned blocks, runs of them, separators cut at
// the end.
TEST(PipelineTest, EscapingMatchesTheDefinitionOnRandomTexts) {
  const char* special[] = {"<",      ">",    "&",        "\u2028", "\u2029",
                           "\u20ac", "\xe2", "\xe2\x80", "\x80",   "\xa8"};
  std::mt19937 rng(7);
  for (int round = 0; round < 5000; ++round) {
    size_t length = rng() % 300;
    unsigned density = 1 + rng() % 40;  // about one piece in `density` is special
    std::string in;
    while (in.size() < length) {
      if (rng() % density == 0) {
        in += special[rng() % std::size(special)];
      } else {
        in += 'a';
      }
    }
    std::string text = in;
    EscapeEncodedJSON(text);
    ASSERT_EQ(text, escapedReference(in)) << testing::PrintToString(in);
    std::string appended;
    AppendEscapedJSON(appended, in);
    ASSERT_EQ(appended, text) << testing::PrintToString(in);
  }
}

TEST(PipelineTest, ValidateRequestCSRFTable) {
  struct Case {
    const char* cookie;  // nullptr: no cookie header
    const char* header;  // nullptr: no header
    bool want;
  } cases[] = {
      {"abc", "abc", true},    {"abc", "abd", false}, {"abc", nullptr, false}, {"", "", false},
      {nullptr, "abc", false}, {"abc", "ABC", false}, {"abc", "abcd", false},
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
  EXPECT_EQ(ca.substr(ca.find(';')), "; Path=/; Max-Age=600; Secure; SameSite=Lax");
  EXPECT_EQ(ca.find(';') - std::string("csrf_token=").size(), 64u);
}

// A database failure that is not the caller's doing is answered as an outage: 503 with the
// "database_unavailable" code and Retry-After; a duplicate, a missing record and a value the
// database refuses stay refusals. No reply carries the database's own text.
TEST(PipelineTest, DatabaseFailuresTable) {
  using Kind = db::DbError::Kind;
  struct Case {
    Kind kind;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {Kind::kUnavailable, 503, "database_unavailable"},
      {Kind::kConflict, 503, "database_unavailable"},
      {Kind::kConnectionLost, 503, "database_unavailable"},
      {Kind::kCommitUnknown, 503, "database_unavailable"},
      {Kind::kOther, 503, "database_unavailable"},
      {Kind::kNotFound, 400, ""},
      {Kind::kDuplicateKey, 400, "duplicate_record"},
      {Kind::kInvalidValue, 400, "invalid_value"},
  };
  core::Settings settings;
  Pipeline p(settings);
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    log::SetObserver([&](log::Stream, std::string_view line) { lines.emplace_back(line); });
    http::Endpoint e = p.ToJSONResponse([&](http::Request&) -> Result {
      throw db::DbError(c.kind, 2013, "lost the server at 10.0.0.5");
    });
    http::Request req;
    req.path = "/view/api/team/list";
    http::Response res;
    e.handler(req, res);
    log::SetObserver({});
    EXPECT_EQ(res.status, c.status) << res.body;
    auto body = nlohmann::json::parse(res.body);
    EXPECT_EQ(body.value("code", ""), c.code) << res.body;
    EXPECT_EQ(res.body.find("10.0.0.5"), std::string::npos) << res.body;
    if (c.status == 503) {
      EXPECT_EQ(res.headers.Get("Retry-After"), "5");
      // The reply does not show what failed; the log does.
      EXPECT_EQ(res.body.find("10.0.0.5"), std::string::npos) << res.body;
      bool logged = false;
      for (const auto& l : lines) {
        logged |= l.find("database unavailable") != std::string::npos &&
                  l.find("10.0.0.5") != std::string::npos;
      }
      EXPECT_TRUE(logged);
    } else {
      EXPECT_EQ(res.headers.Get("Retry-After"), "");
    }
  }
}

}  // namespace
}  // namespace tessarine::api
