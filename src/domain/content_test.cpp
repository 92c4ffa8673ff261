// Splitting a content save request (the document sliced out verbatim and checked, the
// other members decoded) and the encoded workbook with its document spliced in.
#include "domain/content.hpp"

#include <gtest/gtest.h>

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
  };
  for (auto& c : cases) {
    std::string body = c.body;
    auto parsed = ParseContentRequest(body);
    EXPECT_EQ(parsed.Content, c.want) << c.body;
    EXPECT_EQ(body, c.body) << "the body's text is unchanged";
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
      {R"({"content":"open)", "body"},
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

TEST(ContentParseTest, EncodedWorkbookCarriesTheDocumentLast) {
  Workbook w;
  w.Id = "id1";
  w.Name = "N";
  w.ContentId = "c1";
  EXPECT_EQ(nlohmann::json::parse(EncodeWorkbook(w)).contains("content"), false);
  w.Content = R"({"k" : [1, 2.50]})";
  std::string text = EncodeWorkbook(w);
  EXPECT_TRUE(text.ends_with(R"("contentId":"c1","content":{"k" : [1, 2.50]}})")) << text;
  EXPECT_EQ(nlohmann::json::parse(text)["lockedBy"], nullptr);
}

}  // namespace
}  // namespace tessarine::domain::workbook
