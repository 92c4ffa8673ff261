// The tessarine-server executable as a process: flags, command mode, listening line,
// SIGTERM, a port already taken, and two first starts at once on one folder.
#include "support/process.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "support/http_client.hpp"
#include "support/network.hpp"
#include "support/test_service.hpp"

namespace tessarine::testing {
namespace {

using namespace std::chrono_literals;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Its own network where the system allows: the ports chosen cannot be taken meanwhile.
    EnterPrivateNetwork();
    dir_ = MakeTempDir("exe");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::map<std::string, std::string> env(uint16_t port) const {
    return {{"XDG_CONFIG_HOME", dir_.string()},
            {"PORT", std::to_string(port)},
            {"PATH", "/usr/bin:/bin"}};
  }
  std::filesystem::path dir_;
};

TEST_F(ProcessTest, FlagsAndCommandMode) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* stderrHas;
  } cases[] = {
      {{"-h"}, 0, "Open Browser"},
      {{"--help"}, 0, "internal use only"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-command=backup", "-tempdir", "/tmp"}, 2, "command mode is not available"},
  };
  // The first argument labels failures, so a case needs at least one argument.
  for (const auto& c : cases) {
    ChildProcess p(TESSARINE_SERVER_EXE, c.args, env(FreePort()));
    auto status = p.Wait(20s);
    ASSERT_TRUE(status.has_value()) << c.args[0];
    EXPECT_EQ(*status, c.status) << c.args[0];
    EXPECT_NE(p.Stderr().find(c.stderrHas), std::string::npos) << p.Stderr();
    // The exit status alone would not show that the process stopped before it began to serve; the
    // missing start line does.
    EXPECT_EQ(p.Stderr().find("Starting Tessarine server"), std::string::npos) << c.args[0];
  }
}

TEST_F(ProcessTest, ServesThenExitsProperlyOnSigterm) {
  uint16_t port = FreePort();
  ChildProcess p(TESSARINE_SERVER_EXE, {}, env(port));
  std::string listening = "Listening on localhost:" + std::to_string(port) + " https=false";
  ASSERT_TRUE(p.WaitForStderr(listening, 20s)) << p.Stderr();
  ASSERT_TRUE(WaitForPort(port, 10s));
  HttpClient c("http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(c.Get("/view/api/app/init").status, 200);
  // An idle keep-alive connection does not hold the shutdown up.
  int idle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  p.Signal(SIGTERM);
  auto status = p.Wait(10s);
  ::close(idle);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  std::string err = p.Stderr();
  EXPECT_NE(err.find("Tessarine Server: Version 0.1.0."), std::string::npos) << err;
  EXPECT_NE(err.find("Intiating shutdown..."), std::string::npos) << err;
  EXPECT_NE(err.find("Server Exited Properly"), std::string::npos) << err;
}

TEST_F(ProcessTest, PortTakenEndsWithStatusOne) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);
  // A browser opener that leaves a mark: the server must not run it.
  std::filesystem::path bin = dir_ / "bin", opened = dir_ / "opened";
  std::filesystem::create_directories(bin);
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\necho \"$@\" > '" << opened.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  auto e = env(port);
  e["PATH"] = bin.string() + ":/usr/bin:/bin";
  ChildProcess p(TESSARINE_SERVER_EXE, {"-browser"}, e);
  auto status = p.Wait(20s);
  ::close(holder);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  const std::string err = p.Stderr();
  // One line names the port and the reason.
  size_t line = err.find("port " + std::to_string(port) + " is taken: listen tcp ");
  ASSERT_NE(line, std::string::npos) << err;
  EXPECT_LT(err.find("bind: address already in use", line), err.find('\n', line)) << err;
  EXPECT_EQ(err.find("Listening on"), std::string::npos) << err;
  EXPECT_EQ(err.find("Server Exited Properly"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(opened)) << "a browser was opened";
}

TEST_F(ProcessTest, ProductionListensOnAllInterfaces) {
  uint16_t port = FreePort();
  auto e = env(port);
  e["NODE_ENV"] = "production";
  ChildProcess p(TESSARINE_SERVER_EXE, {}, e);
  ASSERT_TRUE(p.WaitForStderr("Listening on 0.0.0.0:" + std::to_string(port), 20s)) << p.Stderr();
  ASSERT_TRUE(WaitForPort(port, 10s));
  HttpClient c("http://127.0.0.1:" + std::to_string(port));
  // No development routes in production.
  EXPECT_EQ(c.Get("/view/api/dev/user/list").status, 404);
  p.Signal(SIGINT);
  auto status = p.Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

// In production the statement log is off: start-up reads and writes the database (the
// schema, the set-up check) and a request's outcome is its access line alone.
// TESSARINE_LOG_SQL=1 turns the statement log on.
TEST_F(ProcessTest, ProductionLogsNoStatementsUnlessAskedTo) {
  for (bool asked : {false, true}) {
    uint16_t port = FreePort();
    auto e = env(port);
    e["NODE_ENV"] = "production";
    if (asked) e["TESSARINE_LOG_SQL"] = "1";
    ChildProcess p(TESSARINE_SERVER_EXE, {}, e);
    ASSERT_TRUE(p.WaitForStderr("Listening on 0.0.0.0:" + std::to_string(port), 20s)) << p.Stderr();
    HttpClient c("http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(c.Get("/view/api/app/init").status, 200);
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.Wait(10s).has_value());
    std::string all = p.Stdout() + p.Stderr();
    size_t lines = 0;
    for (size_t at = 0; (at = all.find("/view/api/app/init", at)) != std::string::npos; ++at) {
      ++lines;
    }
    EXPECT_EQ(lines, 1u) << all;
    EXPECT_EQ(p.Stdout().find("[rows:") != std::string::npos, asked) << p.Stdout();
  }
}

// Two processes starting at once on an empty configuration folder both come up with the one
// session key that ends in "session.key": a session written by one is read by the other.
TEST_F(ProcessTest, TwoFirstStartsAtOnceShareOneCompleteSessionKey) {
  for (int round = 0; round < 3; ++round) {
    std::filesystem::path dir = dir_ / std::to_string(round);
    std::filesystem::create_directories(dir);
    uint16_t ports[2] = {FreePort(), FreePort()};
    auto envFor = [&](uint16_t port) {
      auto e = env(port);
      e["XDG_CONFIG_HOME"] = dir.string();
      return e;
    };
    ChildProcess a(TESSARINE_SERVER_EXE, {}, envFor(ports[0]));
    ChildProcess b(TESSARINE_SERVER_EXE, {}, envFor(ports[1]));
    for (auto [p, port] : {std::pair{&a, ports[0]}, std::pair{&b, ports[1]}}) {
      ASSERT_TRUE(p->WaitForStderr("Listening on localhost:" + std::to_string(port), 20s))
          << p->Stderr();
      ASSERT_TRUE(WaitForPort(port, 10s));
    }
    std::ifstream in(dir / "tessarine" / "session.key");
    std::string key((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(key.size(), 64u) << key;
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "tessarine")) {
      files += e.path().filename().string().starts_with("session.key");
    }
    EXPECT_EQ(files, 1u) << "no temporary key file is left behind";

    // A local account made on one process signs in on the other; that session is then
    // accepted by the first.
    HttpClient onA("http://127.0.0.1:" + std::to_string(ports[0]));
    HttpClient onB("http://127.0.0.1:" + std::to_string(ports[1]));
    std::string email = "r" + std::to_string(round) + "@example.com";
    auto made = onA.PostJSON("/view/api/user/create",
                             {{"name", "R"}, {"email", email}, {"password", "pw-secret-1"}}, false);
    ASSERT_EQ(made.status, 200) << made.body;
    auto login = onB.PostJSON("/view/api/user/login",
                              {{"email", email}, {"password", "pw-secret-1"}}, false);
    ASSERT_EQ(login.status, 200) << login.body;
    onA.Cookies() = onB.Cookies();
    onA.Get("/view/api/app/init");
    EXPECT_EQ(onA.RequestWithCSRF("GET", "/view/api/user/lov?q=r").status, 200);

    for (ChildProcess* p : {&a, &b}) {
      p->Signal(SIGTERM);
      auto status = p->Wait(10s);
      ASSERT_TRUE(status.has_value());
      EXPECT_EQ(*status, 0) << p->Stderr();
    }
  }
}

}  // namespace
}  // namespace tessarine::testing
