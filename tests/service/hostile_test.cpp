// The tessarine-server executable against clients that misbehave: each case is tried as an
// outside client would, over raw sockets and before any sign-in, and is followed by an
// ordinary request that must still be answered by the same process.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "support/http_client.hpp"
#include "support/network.hpp"
#include "support/process.hpp"
#include "support/raw_conn.hpp"
#include "support/test_service.hpp"
#include "support/wait.hpp"

namespace tessarine::testing {
namespace {

using namespace std::chrono_literals;

class HostileClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Its own network where the system allows: the service's port cannot be taken meanwhile.
    EnterPrivateNetwork();
    start({});
  }
  // Starts the service with `limits` (shortened limits of the environment) added.
  void start(const std::map<std::string, std::string>& limits) {
    process_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    dir_ = MakeTempDir("hostile");
    port_ = FreePort();
    std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", dir_.string()},
                                           {"PORT", std::to_string(port_)},
                                           {"PATH", "/usr/bin:/bin"}};
    env.insert(limits.begin(), limits.end());
    process_ = std::make_unique<ChildProcess>(TESSARINE_SERVER_EXE, std::vector<std::string>{}, env);
    ASSERT_TRUE(process_->WaitForStderr("Listening on", 20s)) << process_->Stderr();
    ASSERT_TRUE(WaitForPort(port_, 10s)) << process_->Stderr();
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
  // The server has met the resets: it holds none of those connections any more.
  EXPECT_TRUE(WaitFor([&] { return HeldConnections(port_) == 0; }, 10s))
      << HeldConnections(port_) << " connections still held";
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

// Clients that declare bodies and never send them hold no part of the body budget: with 80
// log-ins declaring 1 MiB each and two saves declaring 6 MiB each, against a budget of
// 8 MiB, another client still signs in and saves. The silent ones are closed once they fall
// behind the minimum rate.
TEST_F(HostileClientTest, DeclaredBodiesStarveNoOne) {
  start({{"TESSARINE_BODY_BUDGET", std::to_string(8 << 20)},
         {"TESSARINE_TRANSFER_GRACE", "2"}});
  HttpClient editor("http://127.0.0.1:" + std::to_string(port_));
  ASSERT_EQ(editor.PostJSON("/view/api/user/create",
                            {{"name", "Ed"}, {"email", "ed@example.com"}, {"password", "pw-secret-1"}},
                            false)
                .status,
            200);
  ASSERT_EQ(editor.PostJSON("/view/api/user/login",
                            {{"email", "ed@example.com"}, {"password", "pw-secret-1"}}, false)
                .status,
            200);
  auto made = editor.PostJSON("/view/api/workbook/create", {{"name", "w"}, {"description", "d"}});
  ASSERT_EQ(made.status, 200) << made.body;
  std::string wb = made.Json()["data"]["id"];
  std::string cookies = "zqv_session=" + editor.Cookies()["zqv_session"] +
                        "; csrf_token=" + editor.Cookies()["csrf_token"];

  std::vector<std::unique_ptr<RawConn>> silent;
  for (int i = 0; i < 80; ++i) {
    silent.push_back(std::make_unique<RawConn>(port_));
    silent.back()->send(
        "POST /view/api/user/login HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
        "Content-Length: 1048576\r\n\r\n");
  }
  for (int i = 0; i < 2; ++i) {
    silent.push_back(std::make_unique<RawConn>(port_, 0, std::chrono::seconds(10)));
    silent.back()->send("POST /view/api/workbook/" + wb +
                        "/content HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                        "Cookie: " + cookies + "\r\nX-CSRF-TOKEN: " + editor.Cookies()["csrf_token"] +
                        "\r\nContent-Length: 6291456\r\n\r\n{\"id\":");
  }
  // The service holds all 82 of them while the others come.
  ASSERT_TRUE(WaitFor([&] { return HeldConnections(port_) >= 82; }, 10s))
      << HeldConnections(port_) << " connections held";

  HttpClient other("http://127.0.0.1:" + std::to_string(port_));
  auto login = other.PostJSON("/view/api/user/login",
                              {{"email", "ed@example.com"}, {"password", "pw-secret-1"}}, false);
  EXPECT_EQ(login.status, 200) << login.body;
  auto save = editor.Request(
      "POST", "/view/api/workbook/" + wb + "/content",
      R"({"id":")" + wb + R"(","content":{"sheets":[1,2,3]}})",
      {{"Content-Type", "application/json"}, {"X-CSRF-TOKEN", editor.Cookies()["csrf_token"]}});
  EXPECT_EQ(save.status, 200) << save.body;
  // The saves that never came are dropped after the grace time.
  EXPECT_TRUE(silent.back()->closedByPeer());
  expectServing("declared bodies never sent");
}

// One address that opens connections and never reads their replies holds at most its share
// of the connections: a client from another address is still served, and the slow readers'
// connections are closed once their replies lag behind the minimum rate.
TEST_F(HostileClientTest, SlowReadersFromOneAddressLeaveOthersServed) {
  start({{"TESSARINE_MAX_CONNECTIONS_PER_ADDRESS", "20"},
         {"TESSARINE_MIN_TRANSFER_RATE", "100000"},
         {"TESSARINE_TRANSFER_GRACE", "1"}});
  std::string path = largestClientFile();
  ASSERT_FALSE(path.empty());
  std::string requests;
  for (int i = 0; i < 60; ++i) requests += "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n";
  std::vector<std::unique_ptr<RawConn>> readers;
  for (int i = 0; i < 30; ++i) {
    readers.push_back(std::make_unique<RawConn>(port_, 2048));
    readers.back()->send(requests);
  }
  // The address's share is taken (the readers beyond it are refused).
  ASSERT_TRUE(WaitFor([&] { return HeldConnections(port_) >= 20; }, 10s))
      << HeldConnections(port_) << " connections held";
  for (const char* target : {"/", "/view/api/app/init"}) {
    RawConn elsewhere(port_, 0, std::chrono::seconds(5), "127.0.0.2");
    ASSERT_TRUE(elsewhere.connected());
    elsewhere.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(elsewhere.reply().starts_with("HTTP/1.1 200 ")) << target;
  }
  RawConn more(port_);
  EXPECT_TRUE(more.reply().starts_with("HTTP/1.1 503 ")) << "past the address's share";
  // Past the grace time the service gives up every reader that never reads.
  EXPECT_TRUE(WaitFor([&] { return HeldConnections(port_) == 0; }, 20s))
      << HeldConnections(port_) << " connections still held";
  EXPECT_TRUE(readers.front()->closedByPeer()) << "a reader that never reads is dropped";
}

}  // namespace
}  // namespace tessarine::testing
