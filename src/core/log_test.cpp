// The loggers' JSON format and the request id every entry of a request carries.
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace tessarine::log {
namespace {

// Owns its text, because the view passed to the observer points into a buffer the logger reuses
// for its next entry.
struct Captured {
  Stream stream;
  std::string text;
};

// Runs `write` with the given format and returns every entry it wrote.
template <class F>
std::vector<Captured> capture(Format format, F&& write) {
  // The observer writes into this local by reference, so it is removed before the function
  // returns. The format goes back to text because it is process-wide and would otherwise carry
  // over into later tests.
  std::vector<Captured> out;
  SetObserver([&](Stream s, std::string_view text) { out.push_back({s, std::string(text)}); });
  SetFormat(format);
  write();
  SetFormat(Format::kText);
  SetObserver({});
  return out;
}

TEST(LogFormatTest, ParsesTheSettingsValues) {
  EXPECT_EQ(ParseFormat(""), Format::kText);
  EXPECT_EQ(ParseFormat("text"), Format::kText);
  EXPECT_EQ(ParseFormat("json"), Format::kJSON);
  EXPECT_EQ(ParseFormat("JSON"), std::nullopt);
  EXPECT_EQ(ParseFormat("yaml"), std::nullopt);
}

// One plain and two app entries under a single request id. The quotes in the first message check
// escaping; the parse below would fail without it.
TEST(LogFormatTest, JSONEntriesOfBothLoggersAreOneObjectEach) {
  auto lines = capture(Format::kJSON, [] {
    RequestIdScope id("host/abc-000007");
    Println("plain \"quoted\" line");
    AppLogger::Info("handler info", {{"uri", "/view/api/x"}, {"time", 3}});
    AppLogger::Error("handler error", {{"error", "bad"}});
  });
  ASSERT_EQ(lines.size(), 3u);
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  struct Want {
    Stream stream;
    std::string level, logger, message;
    bool hasFields, hasStack;
  };
  // In the order of the calls above. Only the error entry expects a stack, and the plain line was
  // given no fields.
  const Want want[] = {
      {Stream::kPlain, "INFO", "plain", "plain \"quoted\" line", false, false},
      {Stream::kApp, "INFO", "app", "handler info", true, false},
      {Stream::kApp, "ERROR", "app", "handler error", true, true},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[i].text);
    EXPECT_EQ(lines[i].stream, want[i].stream);
    // Holds for the error entry too: the line ends inside its stack trace are escaped within the
    // JSON string.
    EXPECT_EQ(lines[i].text.find('\n'), std::string::npos);
    auto j = nlohmann::json::parse(lines[i].text);
    EXPECT_TRUE(std::regex_match(j.at("time").get<std::string>(), utc));
    EXPECT_EQ(j.at("level"), want[i].level);
    EXPECT_EQ(j.at("logger"), want[i].logger);
    EXPECT_EQ(j.at("message"), want[i].message);
    EXPECT_EQ(j.at("request_id"), "host/abc-000007");
    EXPECT_EQ(j.contains("fields"), want[i].hasFields);
    EXPECT_EQ(j.contains("stacktrace"), want[i].hasStack);
  }
  // The "time" passed as a field sits inside "fields", so it does not collide with the entry's own
  // "time" checked above.
  auto info = nlohmann::json::parse(lines[1].text);
  EXPECT_EQ(info["fields"]["uri"], "/view/api/x");
  // The location is a default argument, evaluated at the call, so it names this test and not the
  // logger.
  EXPECT_TRUE(info["caller"].get<std::string>().starts_with("core/log_test.cpp:"));
}

// Follows the id through no scope, one scope, a nested one and back to the outer one.
TEST(LogFormatTest, TextFormatStaysAsItWasAndNamesTheRequest) {
  auto lines = capture(Format::kText, [] {
    Println("outside");
    AppLogger::Info("outside", {{"a", 1}});
    RequestIdScope id("req-1");
    AppLogger::Info("inside", {{"a", 1}});
    {
      RequestIdScope nested("req-2");
      AppLogger::Info("nested");
    }
    AppLogger::Info("back");
  });
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "outside");  // the observer sees the line after the time stamp
  // Only the end is compared, since the time and the caller's line number vary.
  EXPECT_TRUE(lines[1].text.ends_with("\toutside\t{\"a\":1}")) << lines[1].text;
  EXPECT_TRUE(lines[2].text.ends_with("\tinside\t{\"a\":1,\"request_id\":\"req-1\"}"))
      << lines[2].text;
  // Without fields of its own, the entry still gets a JSON object to hold the id.
  EXPECT_TRUE(lines[3].text.ends_with("\tnested\t{\"request_id\":\"req-2\"}")) << lines[3].text;
  EXPECT_TRUE(lines[4].text.ends_with("\tback\t{\"request_id\":\"req-1\"}")) << lines[4].text;
  EXPECT_EQ(CurrentRequestId(), "");
}

// The bytes 0xff and 0xfe never occur in UTF-8, and a strict dump would throw on them. Both a
// message and a field value are tried, since either can carry foreign bytes.
TEST(LogFormatTest, TextThatIsNotUTF8StillMakesValidJSON) {
  auto lines = capture(Format::kJSON, [] { Println("bad \xff byte", {{"path", "/\xfe"}}); });
  ASSERT_EQ(lines.size(), 1u);
  auto j = nlohmann::json::parse(lines[0].text);
  EXPECT_TRUE(j["message"].get<std::string>().starts_with("bad "));
  EXPECT_TRUE(j.contains("fields"));
}

}  // namespace
}  // namespace tessarine::log
