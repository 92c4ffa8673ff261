// The tessarine-server executable against clients that misbehave: each case is tried as an
// outside client would, over raw sockets and before any sign-in, and is followed by an
// ordinary request that must still be answered by the same process.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/raw_conn.hpp"
#include "support/test_service.hpp"

namespace tessarine::testing {
namespace {

using namespace std::chrono_literals;

class HostileClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("hostile");
    port_ = FreePort();
    process_ = std::make_unique<ChildProcess>(
        TESSARINE_SERVER_EXE, std::vector<std::string>{},
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", dir_.string()},
                                           {"PORT", std::to_string(port_)},
                                           {"PATH", "/usr/bin:/bin"}});
    ASSERT_TRUE(process_->WaitForStderr("Listening on", 20s)) << process_->Stderr();
    for (int i = 0; i < 500 && !CanConnect(port_); ++i) std::this_thread::sleep_for(10ms);
  }
  void TearDown() override {
    process_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The process still runs and answers an ordinary request.
  void expectServing(const std::string& after) {
    ASSERT_FALSE(process_->Wait(0ms).has_value()) << "the process ended after: " << after << "\n"
                                                  << process_->Stderr();
    HttpClient c("http://127.0.0.1:" + std::to_string(port_));
    EXPECT_EQ(c.Get("/view/api/app/init").status, 200) << "after: " << after;
  }

  // The largest client file the index page references, by its path.
  std::string largestClientFile() {
    HttpClient c("http://127.0.0.1:" + std::to_string(port_));
    std::string index = c.Get("/").body;
    std::regex ref(R"re((?:src|href)="(/[^"]+\.(?:js|css))")re");
    std::string best;
    size_t bestSize = 0;
    for (std::sregex_iterator it(index.begin(), index.end(), ref), end; it != end; ++it) {
      std::string path = (*it)[1];
      size_t size = c.Get(path).body.size();
      if (size > bestSize) {
        best = path;
        bestSize = size;
      }
    }
    return best;
  }

  std::filesystem::path dir_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// Clients that go away in the middle of a download: the writes that follow fail on that
// connection only (no signal ends the process).
TEST_F(HostileClientTest, ResetDuringDownloadsEndsOnlyThoseConnections) {
  std::string path = largestClientFile();
  ASSERT_FALSE(path.empty());
  for (int i = 0; i < 30; ++i) {
    RawConn c(port_, 2048);
    ASSERT_TRUE(c.connected());
    c.send("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_FALSE(c.readSome(256).empty());
    c.reset();
  }
  std::this_thread::sleep_for(300ms);  // the server meets the resets meanwhile
  expectServing("resets during downloads of " + path);
}

// Heads and bodies refused on their own connection, without sign-in.
TEST_F(HostileClientTest, RefusedRequestsLeaveTheServiceRunning) {
  struct Case {
    const char* name;
    std::string request;  // bodies are declared, never sent
    const char* want;     // start of the reply
  } cases[] = {
      {"header value of 70,000 bytes",
       "GET /view/api/app/init HTTP/1.1\r\nHost: h\r\nX-A: " + std::string(70000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"header name of 70,000 bytes",
       "GET /view/api/app/init HTTP/1.1\r\nHost: h\r\n" + std::string(70000, 'a') + ": 1\r\n\r\n",
       "HTTP/1.1 431 "},
      {"anonymous log-in body of 250 MB",
       "POST /view/api/user/login HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
       "Content-Length: 262144000\r\n\r\n",
       "HTTP/1.1 413 "},
      {"log-in body over 1 MiB",
       "POST /view/api/user/login HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
       "Content-Length: 1048577\r\n\r\n",
       "HTTP/1.1 413 "},
      {"content save of 100 MB without a session: refused before the body",
       "POST /view/api/workbook/0123456789abcdef0123456789abcdef/content HTTP/1.1\r\nHost: h\r\n"
       "Content-Type: application/json\r\nContent-Length: 104857600\r\n\r\n",
       "HTTP/1.1 401 "},
      {"no Host", "GET /view/api/app/init HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"transfer coding other than chunked",
       "POST /view/api/user/login HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    RawConn conn(port_);
    ASSERT_TRUE(conn.connected()) << c.name;
    conn.send(c.request);
    std::string reply = conn.reply();
    EXPECT_TRUE(reply.starts_with(c.want)) << c.name << ": " << reply.substr(0, 80);
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << c.name;
    expectServing(c.name);
  }
}

}  // namespace
}  // namespace tessarine::testing
