// Splitting a content save request (the document sliced out verbatim and checked, the
// other members decoded) and the encoded workbook with its document spliced in.
#include "domain/content.hpp"

#include <gtest/gtest.h>

#include "api/json_scan.hpp"

namespace tessarine::domain::workbook {
namespace {

TEST(ContentParseTest, SlicesTheDocumentVerbatim) {
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"content":{"b" : 1,  "a":[1,2.50]}})", R"({"b" : 1,  "a":[1,2.50]})"},
      {R"({"id":"x", "content" :  [ ] , "name":"n"})", "[ ]"},
      {R"({"content":"text \"q\" \u00e9"})", R"("text \"q\" \u00e9")"},
      {R"({"content":12.5e3 })", "12.5e3"},
      {R"({"content":true})", "true"},
      {"{\"content\":{\"s\":\"<é€😀>&\"}}", "{\"s\":\"<é€😀>&\"}"},
      {R"({"a":{"content":1},"content":{"x":[{"y":{}}]}})", R"({"x":[{"y":{}}]})"},
      // Numbers are kept as written, whatever their size.
      {R"({"content":[18446744073709551617, 1e400, -0.0e-999]})",
       "[18446744073709551617, 1e400, -0.0e-999]"},
      {R"({"cont\u0065nt":{"k":1}})", R"({"k":1})"},
      {R"({"content":"\ud800"})", R"("\ud800")"},
  };
  for (auto& c : cases) {
    std::string body = c.body;
    auto parsed = ParseContentRequest(body);
    EXPECT_EQ(parsed.Content, c.want) << c.body;
  }
  std::string body = R"({"id":"abc","version":3,"name":"N","workbookId":"w","content":{}})";
  auto parsed = ParseContentRequest(body);
  EXPECT_EQ(parsed.Record.Id, "abc");
  EXPECT_EQ(parsed.Record.Version, 3u);
  EXPECT_EQ(parsed.Record.Name, "N");
  EXPECT_FALSE(parsed.Record.Content);
}

TEST(ContentParseTest, RefusalsTable) {
  struct Case {
    std::string body;
    std::string detail;
  } cases[] = {
      {R"({"name":"x"})", "content"},
      {R"({"content":null})", "content"},
      {R"({"content":{"a":[1,2}})", "content"},
      {R"({"content":{"a":"\q"}})", "content"},
      {R"({"content":{"a":01}})", "content"},
      {R"({"content":nul})", "content"},
      {R"({"content":"open)", "content"},
      {"{\"content\":\"a\x01b\"}", "content"},
      {"{\"content\":\"\xff\"}", "content"},
      {R"({"content":1.})", "content"},
      {R"({"content":-})", "content"},
      {R"({"content":{}} x)", "body"},
      {R"({"content":{}, "name":5})", "name"},
      {R"({"content":{}, "x")", "body"},
      {R"([{"content":{}}])", "body"},
      {"", "body"},
      {"  ", "body"},
  };
  for (auto& c : cases) {
    std::string body = c.body;
    try {
      ParseContentRequest(body);
      ADD_FAILURE() << "accepted: " << c.body;
    } catch (const core::ApiError& e) {
      EXPECT_EQ(e.message().Code, "invalid_input") << c.body;
      EXPECT_EQ(e.message().Msg, "Invalid input (" + c.detail + ")") << c.body;
    }
  }
}

// Strings are read sixteen bytes at a time: a byte that ends a run of plain bytes (a quote,
// an escape, a control character) is found at every place in a block and across the end of
// one, and plain bytes that look near (DEL, a multi-byte character) are taken. Each body is
// judged as a strict JSON parser judges it.
TEST(ContentParseTest, StringBytesAtEveryPlaceOfABlock) {
  const std::string specials[] = {"\\\"", "\\n", "\\u00e9", "\\x",      "\\",       "\"",
                                  "\x1f", "\t",  "\x7f",    "\xc3\xa9", "\xe2\x82", "\n"};
  for (size_t at = 0; at < 40; ++at) {
    for (const std::string& special : specials) {
      std::string body = "{\"content\":[\"" + std::string(at, 'a') + special +
                         std::string(40 - at, 'b') + "\"],\"name\":\"n\"}";
      const std::string original = body;
      bool valid = nlohmann::json::accept(original);
      try {
        ContentRequest r = ParseContentRequest(body);
        EXPECT_TRUE(valid) << "accepted: " << original;
        EXPECT_EQ(r.Content, original.substr(11, original.size() - 11 - 12));
        EXPECT_EQ(r.Record.Name, "n");
      } catch (const core::ApiError& e) {
        EXPECT_FALSE(valid) << "refused: " << original;
        EXPECT_EQ(body, original);
      }
    }
  }
}

// Nesting is bounded without recursion: a document a million levels deep is refused as
// quickly as one a level too deep, and the limit itself is taken.
TEST(ContentParseTest, NestingDepthIsBounded) {
  auto nested = [](size_t depth) {
    // The body object is one level: the document adds depth - 1.
    return "{\"content\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  std::string ok = nested(api::kMaxJSONDepth);
  EXPECT_EQ(ParseContentRequest(ok).Content.size(), 2 * (api::kMaxJSONDepth - 1));
  for (size_t depth : {api::kMaxJSONDepth + 1, size_t{1000000}}) {
    std::string body = nested(depth);
    try {
      ParseContentRequest(body);
      ADD_FAILURE() << "accepted depth " << depth;
    } catch (const core::ApiError& e) {
      EXPECT_EQ(e.message().Msg, "Invalid input (content)") << depth;
    }
  }
  std::string unclosed = "{\"content\":" + std::string(2000000, '{');
  EXPECT_THROW(ParseContentRequest(unclosed), core::ApiError);
}

std::string encodeWorkbook(Workbook w) {
  std::string text;
  for (const auto& part : EncodeWorkbookParts(w)) text += part;
  return text;
}

TEST(ContentParseTest, EncodedWorkbookCarriesTheDocumentLast) {
  Workbook w;
  w.Id = "id1";
  w.Name = "N";
  w.ContentId = "c1";
  EXPECT_EQ(nlohmann::json::parse(encodeWorkbook(w)).contains("content"), false);
  w.Content = R"({"k" : [1, 2.50]})";
  std::string text = encodeWorkbook(w);
  EXPECT_TRUE(text.ends_with(R"("contentId":"c1","content":{"k" : [1, 2.50]}})")) << text;
  EXPECT_EQ(nlohmann::json::parse(text)["lockedBy"], nullptr);
}

}  // namespace
}  // namespace tessarine::domain::workbook
