// The executable's logs in the JSON format: every line of standard error and standard output
// one JSON object, and the request id of a request in its lines and in its reply's header.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/test_service.hpp"

namespace tessarine::testing {
namespace {

using namespace std::chrono_literals;

std::vector<nlohmann::json> jsonLines(const std::string& text, std::vector<std::string>& bad) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      bad.push_back(line);
    } else {
      out.push_back(std::move(j));
    }
  }
  return out;
}

TEST(LogFormatProcessTest, EveryLineIsJSONAndNamesItsRequest) {
  auto dir = MakeTempDir("jsonlog");
  uint16_t port = FreePort();
  ChildProcess p(TESSARINE_SERVER_EXE, {},
                 {{"XDG_CONFIG_HOME", dir.string()},
                  {"PORT", std::to_string(port)},
                  {"PATH", "/usr/bin:/bin"},
                  {"TESSARINE_LOG_FORMAT", "json"}});
  ASSERT_TRUE(p.WaitForStderr("Listening on localhost:" + std::to_string(port), 20s)) << p.Stderr();
  for (int i = 0; i < 500 && !CanConnect(port); ++i) std::this_thread::sleep_for(10ms);
  HttpClient c("http://127.0.0.1:" + std::to_string(port));
  // Refused (no session): an AppLogger line, an access line and statements of its own.
  auto r = c.Get("/view/api/workbook/list/my", {{"X-Request-Id", "made-up-by-the-client"}});
  EXPECT_EQ(r.status, 401);
  std::string id = r.Header("x-request-id");
  ASSERT_FALSE(id.empty());
  EXPECT_NE(id, "made-up-by-the-client");  // the client is no trusted proxy
  // The access line is written after the reply: wait for it.
  ASSERT_TRUE(p.WaitForStderr("\"request_id\":\"" + id + "\"", 10s)) << p.Stderr();
  p.Signal(SIGTERM);
  ASSERT_EQ(p.Wait(10s), 0);

  std::vector<std::string> bad;
  auto err = jsonLines(p.Stderr(), bad);
  auto out = jsonLines(p.Stdout(), bad);
  EXPECT_TRUE(bad.empty()) << "not JSON: " << bad.front();
  ASSERT_FALSE(err.empty());
  int ofRequest = 0;
  for (const auto* lines : {&err, &out}) {
    for (const auto& j : *lines) {
      EXPECT_TRUE(j.contains("time") && j.contains("level") && j.contains("message")) << j;
      std::string t = j["time"];
      EXPECT_TRUE(t.size() == 24 && t.back() == 'Z') << t;
      if (j.value("request_id", "") == id) ++ofRequest;
    }
  }
  // The access line (with its fields) and the pipeline's line at least.
  EXPECT_GE(ofRequest, 2);
  bool access = false;
  for (const auto& j : err) {
    if (j.value("request_id", "") == id && j.contains("fields") &&
        j["fields"].value("status", 0) == 401) {
      access = j["fields"]["target"] == "/view/api/workbook/list/my";
    }
  }
  EXPECT_TRUE(access) << p.Stderr();
  std::filesystem::remove_all(dir);
}

TEST(LogFormatProcessTest, AnUnknownFormatEndsTheStart) {
  auto dir = MakeTempDir("jsonlog");
  ChildProcess p(TESSARINE_SERVER_EXE, {},
                 {{"XDG_CONFIG_HOME", dir.string()},
                  {"PORT", std::to_string(FreePort())},
                  {"PATH", "/usr/bin:/bin"},
                  {"TESSARINE_LOG_FORMAT", "xml"}});
  EXPECT_EQ(p.Wait(20s), 1);
  EXPECT_NE(p.Stderr().find("TESSARINE_LOG_FORMAT"), std::string::npos) << p.Stderr();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessarine::testing
