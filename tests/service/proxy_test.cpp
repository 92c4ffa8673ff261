// Two service processes on one MariaDB database behind a real nginx: a session made through
// the proxy outlives the instance that made it, and the forwarding headers count only when
// they come from the proxy named in TRUSTED_PROXIES. Runs in ctest's "mariadb:" set.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "service/workspace_fixture.hpp"
#include "support/network.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

namespace tessarine::testing {
namespace {

using namespace std::chrono_literals;

const std::string kWb = "/view/api/workbook";
// The proxy reaches the instances from this loopback address; tests talk from 127.0.0.1.
const std::string kProxyAddress = "127.0.0.2";

// Returns the first candidate this user may execute, or an empty string, which SetUp takes as "not
// installed".
std::string nginxPath() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

// Each test gets a fresh schema, two server processes on it and an nginx in front that spreads
// requests over both. Members are filled in the order SetUp reaches them, and TearDown relies on
// their empty initial values to tell how far it came.
class MariaDbProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Its own network where the system allows: the ports chosen cannot be taken meanwhile.
    EnterPrivateNetwork();
    nginx_ = nginxPath();
    if (nginx_.empty()) {
      // Only the value "true" makes a missing nginx a failure; with another value, or none, the
      // test is skipped.
      if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {
        FAIL() << "nginx is not installed (Debian package nginx-light)";
      }
      GTEST_SKIP() << "nginx is not installed";
    }
    auto shared = SharedMariaDb();
    ASSERT_TRUE(shared) << "no MariaDB server for this run (TESSARINE_TEST_MARIADB)";
    s_ = *shared;
    schema_ = CreateSchema(s_);
    dir_ = MakeTempDir("proxy");
    // The instances start one after the other: the second is launched only once the first listens,
    // so they do not compete to create the schema here.
    for (int i = 0; i < 2; ++i) {
      ports_[i] = FreePort();
      auto env = s_.Env(schema_);
      env["PORT"] = std::to_string(ports_[i]);
      env["XDG_CONFIG_HOME"] = (dir_ / std::to_string(i)).string();
      // Both instances need the same key, or a session sealed by one could not be read by the
      // other, and start-up on a shared database would end with an error.
      env["SECURE_SESSION_KEY"] = std::string(64, 'c');
      env["HOME"] = dir_.string();
      env["TRUSTED_PROXIES"] = kProxyAddress;
      procs_[i] =
          std::make_unique<ChildProcess>(TESSARINE_SERVER_EXE, std::vector<std::string>{}, env);
      ASSERT_TRUE(procs_[i]->WaitForStderr("Listening on localhost:", 30s)) << procs_[i]->Stderr();
      ASSERT_TRUE(WaitForPort(ports_[i], 10s));
    }
    proxyPort_ = FreePort();
    // The pid file, logs and temporary paths all lie in the test's own directory, so nginx needs
    // no system folders. When started as root it would by default run its workers under an
    // unprivileged account, which may lack access to that directory; hence the "user root" line.
    std::ofstream conf(dir_ / "nginx.conf");
    // One failed attempt takes an instance out of rotation for 30 seconds, and proxy_next_upstream
    // hands a request that met a connection error to the other one. proxy_bind gives the upstream
    // connections the trusted source address. X-Forwarded-For is appended to what the client sent,
    // whereas X-Forwarded-Proto is replaced by https.
    conf << (::getuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\n"
         << "pid " << (dir_ / "nginx.pid").string() << ";\n"
         << "error_log " << (dir_ / "error.log").string() << " warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  access_log off;\n"
         << "  client_body_temp_path " << (dir_ / "body").string() << ";\n"
         << "  proxy_temp_path " << (dir_ / "proxy").string() << ";\n"
         << "  fastcgi_temp_path " << (dir_ / "fastcgi").string() << ";\n"
         << "  uwsgi_temp_path " << (dir_ / "uwsgi").string() << ";\n"
         << "  scgi_temp_path " << (dir_ / "scgi").string() << ";\n"
         << "  upstream tessarine {\n"
         << "    server 127.0.0.1:" << ports_[0] << " max_fails=1 fail_timeout=30s;\n"
         << "    server 127.0.0.1:" << ports_[1] << " max_fails=1 fail_timeout=30s;\n"
         << "  }\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << proxyPort_ << ";\n"
         << "    location / {\n"
         << "      proxy_pass http://tessarine;\n"
         << "      proxy_bind " << kProxyAddress << ";\n"
         << "      proxy_http_version 1.1;\n"
         << "      proxy_set_header Connection \"\";\n"
         << "      proxy_set_header Host $host;\n"
         << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
         << "      proxy_set_header X-Forwarded-Proto https;\n"
         << "      proxy_next_upstream error timeout;\n"
         << "    }\n"
         << "  }\n"
         << "}\n";
    // Closed explicitly because the stream lives until the end of SetUp, and nginx must find the
    // whole text on disk.
    conf.close();
    // With "daemon off" nginx stays the direct child, so Signal and Wait act on its master
    // process. The -e option sets the error log for the time before the configuration is read.
    proxy_ = std::make_unique<ChildProcess>(
        nginx_,
        std::vector<std::string>{"-e", (dir_ / "error.log").string(), "-p", dir_.string(), "-c",
                                 (dir_ / "nginx.conf").string(), "-g", "daemon off;"},
        std::map<std::string, std::string>{});
    ASSERT_TRUE(WaitForPort(proxyPort_, 10s)) << proxy_->Stderr();
  }
  // GoogleTest calls this after a skipped or failed SetUp too, so each resource is checked before
  // it is released. The proxy stops first, then the instances, and the schema is dropped only when
  // no process uses it any more.
  void TearDown() override {
    if (proxy_) {
      proxy_->Signal(SIGTERM);
      proxy_->Wait(10s);
    }
    for (auto& p : procs_) {
      if (!p) continue;
      p->Signal(SIGTERM);
      p->Wait(10s);
    }
    if (!schema_.empty()) DropSchema(s_, schema_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  HttpClient viaProxy() { return HttpClient("http://127.0.0.1:" + std::to_string(proxyPort_)); }
  HttpClient direct(int i) { return HttpClient("http://127.0.0.1:" + std::to_string(ports_[i])); }
  // The access-log line of the request with identifier `id`, from either instance.
  std::string accessLine(const std::string& id) {
    // Polls because the line may be written after the client already has its response. The result
    // runs from the bracketed identifier to the end of that line; it is empty if nothing turned up
    // within 5 seconds, which makes the callers' checks for expected text fail.
    std::string line;
    WaitFor(
        [&] {
          for (auto& p : procs_) {
            std::string err = p->Stderr();
            size_t at = err.find("[" + id + "]");
            if (at != std::string::npos) line = err.substr(at, err.find('\n', at) - at);
          }
          return !line.empty();
        },
        5s, 20ms);
    return line;
  }

  std::string nginx_;
  MariaDbAccess s_;
  std::string schema_;
  std::filesystem::path dir_;
  uint16_t ports_[2] = {0, 0};
  uint16_t proxyPort_ = 0;
  std::unique_ptr<ChildProcess> procs_[2];
  std::unique_ptr<ChildProcess> proxy_;
};

TEST_F(MariaDbProxyTest, SessionMadeThroughTheProxyOutlivesAKilledInstance) {
  // The same client is used to the end, so the requests after the kill carry the session from this
  // login.
  HttpClient c = viaProxy();
  auto made = c.PostJSON("/view/api/user/create",
                         {{"name", "ann"}, {"email", "ann@x.test"}, {"password", "pw-secret-1"}},
                         false);
  ASSERT_EQ(made.status, 200) << made.body;
  auto login =
      c.PostJSON("/view/api/user/login", {{"email", "ann@x.test"}, {"password", "pw-secret-1"}}, false);
  ASSERT_EQ(login.status, 200) << login.body;
  c.Get("/view/api/app/init");
  auto wb = c.PostJSON(kWb + "/create", {{"name", "w"}, {"description", "d"}});
  ASSERT_EQ(wb.status, 200) << wb.body;
  std::string id = JsonValue::parse(wb.body)["data"]["id"];
  ASSERT_EQ(c.PostJSON(kWb + "/" + id + "/content", {{"content", {{"v", 1}}}}).status, 200);

  // SIGKILL cannot be caught, so the instance has no chance to pass anything on. Waiting for its
  // end makes sure that the reads below do not still reach it.
  procs_[0]->Signal(SIGKILL);
  procs_[0]->Wait(10s);
  // Several reads, because nginx takes the instances in turn: at least one would be meant for the
  // dead one, and the client must not notice.
  for (int i = 0; i < 6; ++i) {
    auto read = c.RequestWithCSRF("GET", kWb + "/" + id + "/content");
    ASSERT_EQ(read.status, 200) << "request " << i << ": " << read.body;
    EXPECT_EQ(JsonValue::parse(read.body)["data"]["content"], JsonValue({{"v", 1}}));
  }
  // The surviving instance must accept writes from this session as well, not just reads.
  auto saved = c.PostJSON(kWb + "/" + id + "/content", {{"content", {{"v", 2}}}});
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(c.RequestWithCSRF("GET", "/healthz").status, 200);
  EXPECT_EQ(c.RequestWithCSRF("GET", "/readyz").status, 200);
}

TEST_F(MariaDbProxyTest, ForwardingHeadersCountOnlyFromTheTrustedProxy) {
  // Through the proxy: the client's own X-Forwarded-For entry is not believed; the address
  // the proxy appended (the test's, 127.0.0.1) and the scheme it states are.
  auto r = viaProxy().Get("/view/api/app/init", {{"X-Request-Id", "via-proxy-1"},
                                                 {"X-Forwarded-For", "6.6.6.6"},
                                                 {"X-Forwarded-Proto", "http"}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::string line = accessLine("via-proxy-1");
  EXPECT_NE(line.find("https://"), std::string::npos) << line;
  // The trailing space matters: a forwarded address is logged without a port, while a direct peer
  // is logged as address, colon and port, as checked further down.
  EXPECT_NE(line.find("from 127.0.0.1 "), std::string::npos) << line;
  EXPECT_EQ(line.find("6.6.6.6"), std::string::npos) << line;

  // Straight to an instance: the same headers change nothing.
  auto d = direct(1).Get("/view/api/app/init", {{"X-Request-Id", "direct-1"},
                                                {"X-Forwarded-For", "6.6.6.6"},
                                                {"X-Real-IP", "7.7.7.7"},
                                                {"X-Forwarded-Proto", "https"}});
  ASSERT_EQ(d.status, 200) << d.body;
  // Nor is the request id a client names itself: the instance gives one of its own.
  EXPECT_EQ(r.Header("x-request-id"), "via-proxy-1");
  // The instance's own identifier is also what finds the log line, since the one sent by the
  // client was not taken over.
  std::string ownId = d.Header("x-request-id");
  ASSERT_FALSE(ownId.empty());
  EXPECT_NE(ownId, "direct-1");
  // From here on this string hides the fixture's method of the same name.
  std::string direct = accessLine(ownId);
  EXPECT_NE(direct.find("\"GET http://"), std::string::npos) << direct;
  EXPECT_NE(direct.find("from 127.0.0.1:"), std::string::npos) << direct;
  EXPECT_EQ(direct.find("6.6.6.6"), std::string::npos) << direct;
  EXPECT_EQ(direct.find("7.7.7.7"), std::string::npos) << direct;
}

}  // namespace
}  // namespace tessarine::testing
