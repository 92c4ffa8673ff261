// "/metrics": who may read it, its text as promtool checks it, and a real Prometheus that
// scrapes it and answers a query for the request counter of a route the test called.
//
// Case groups: MetricsAccessTest, MetricsFormatTest, MetricsScrapeTest.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"
#include "support/process.hpp"

namespace tessarine::testing {
namespace {

// One reason serves all three suites, since what they check does not depend on the database
// engine.
constexpr const char* kSameOnBothEngines =
    "the metrics are the process's own; the engine changes none of them";
TESSARINE_SUITE_ON_SQLITE_ONLY(MetricsAccessTest, kSameOnBothEngines);
TESSARINE_SUITE_ON_SQLITE_ONLY(MetricsFormatTest, kSameOnBothEngines);
TESSARINE_SUITE_ON_SQLITE_ONLY(MetricsScrapeTest, kSameOnBothEngines);

using namespace std::chrono_literals;

const char* const kPromtool = "/usr/bin/promtool";
const char* const kPrometheus = "/usr/bin/prometheus";

// Tells only that the path exists, not that it can be executed; a file that is there but cannot
// run shows up later as a failed command or process.
bool installed(const char* path) { return std::filesystem::exists(path); }

// Output and status of `command` run by the shell (fixed text and paths of the test only).
std::pair<int, std::string> run(const std::string& command) {
  // The appended redirection folds stderr into the one pipe, so error text lands in the returned
  // string. It binds to the last command of the text only, so pass a single command.
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  // The status -1 cannot be a real exit code, so a caller that expects 0 fails and prints the
  // message.
  if (p == nullptr) return {-1, "popen failed"};
  char buf[4096];
  // Reading up to end of file has to come before pclose, which closes the pipe and would cut off a
  // command that is still writing.
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives a wait status, not an exit code: an exit with 1 must be unpacked to become 1. A
  // shell ended by a signal, or a failed pclose, yields -1.
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(MetricsAccessTest, ThisMachineOrTheTokenOnly) {
  // An empty token leaves the setting out of the environment, and an empty authorization sends no
  // such header.
  struct Case {
    const char* what;
    std::string token;  // TESSARINE_METRICS_TOKEN
    bool viaProxy;      // the client is 203.0.113.7 behind a trusted proxy on loopback
    std::string authorization;
    long status;
  };
  // For a remote client, 403 means that no token is configured, so none could help, while 401
  // means that one is configured and was not presented properly. The wrong token has the right
  // length and differs in its last letter only, so a comparison of length or prefix would not
  // pass.
  const Case cases[] = {
      {"loopback", "", false, "", 200},
      {"loopback, token set, none sent", "s3cret-token", false, "", 200},
      {"remote, no token setting", "", true, "", 403},
      {"remote, no token sent", "s3cret-token", true, "", 401},
      {"remote, wrong token", "s3cret-token", true, "Bearer s3cret-tokem", 401},
      {"remote, token of another scheme", "s3cret-token", true, "Basic s3cret-token", 401},
      {"remote, the token", "s3cret-token", true, "Bearer s3cret-token", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestServiceOptions o;
    // Set in the loopback cases too: a request from the trusted address without a forwarding
    // header still counts as local.
    o.env["TRUSTED_PROXIES"] = "127.0.0.1";
    if (!c.token.empty()) o.env["TESSARINE_METRICS_TOKEN"] = c.token;
    // Each case needs a service of its own because the settings are handed over at construction.
    TestService svc(std::move(o));
    HttpClient::Headers h;
    // The connection itself comes from loopback; only this header makes the client count as
    // remote.
    if (c.viaProxy) h.emplace_back("X-Forwarded-For", "203.0.113.7");
    if (!c.authorization.empty()) h.emplace_back("Authorization", c.authorization);
    auto r = svc.Client().Get("/metrics", h);
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
    if (c.status == 200) {
      EXPECT_EQ(r.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
      EXPECT_NE(r.body.find("# TYPE tessarine_http_requests_in_flight gauge"), std::string::npos);
    } else {
      // A refusal must not give away even a metric's name, and the names checked here share this
      // prefix.
      EXPECT_EQ(r.body.find("tessarine_"), std::string::npos);
    }
    if (c.status == 401) EXPECT_EQ(r.Header("www-authenticate"), "Bearer realm=\"metrics\"");
  }
}

TEST(MetricsFormatTest, PromtoolAcceptsTheTextAndTheFiguresMove) {
  Workspace ws;
  Actor eve = ws.NewUser("eve", "editor");
  // These calls feed the figures checked below: the creation fills a histogram bucket, the content
  // post its route's counter, and the lock request leaves one lock held. They must precede the
  // scrape.
  auto wb = Data(eve.Post("/view/api/workbook/create", {{"name", "Plan"}, {"description", "d"}}));
  std::string id = wb["id"];
  Data(eve.Post("/view/api/workbook/" + id + "/content", {{"content", {{"a", 1}}}}));
  Data(eve.Get("/view/api/workbook/" + id + "/lock"));
  auto missing = ws.svc().Client().Get("/view/api/no/such/route");

  // The text is a snapshot taken once; requests made after it would not show in the checks.
  auto r = ws.svc().Client().Get("/metrics");
  ASSERT_EQ(r.status, 200);
  const std::string& text = r.body;
  // Entries are matched as substrings. Those without a figure at the end show only that the series
  // is present, whatever its value.
  for (const std::string line : {
           // The route's pattern, never the path with its identifier.
           "tessarine_http_requests_total{route=\"/view/api/workbook/{workbookId}/content\","
           "method=\"POST\",code=\"2xx\"}",
           "tessarine_http_request_duration_seconds_bucket{route=\"/view/api/workbook/create\","
           "le=\"+Inf\"}",
           "tessarine_http_requests_in_flight 1",  // this scrape
           "tessarine_workbook_locks_held 1",
           "tessarine_db_up 1",
           "tessarine_build_info{version=",
           "tessarine_db_pool_connections{state=\"open\"}",
           "tessarine_db_transactions_total{outcome=\"commit\"}",
           "tessarine_content_saves_total ",
           "tessarine_content_saved_bytes_total ",
           "tessarine_http_connections_open ",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text.substr(0, 3000);
  }
  // A path no route knows counts under one label value, never under its own path.
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(text.find("/no/such/route"), std::string::npos);
  EXPECT_NE(
      text.find("tessarine_http_requests_total{route=\"unmatched\",method=\"GET\",code=\"4xx\"}"),
      std::string::npos);
  EXPECT_EQ(text.find(id), std::string::npos);  // no identifier grows the label set

  // Placed after the text checks so that these run even where promtool is absent. CI set to any
  // value turns the skip into a failure; FAIL returns, so the skip below it is not reached.
  if (!installed(kPromtool)) {
    if (std::getenv("CI") != nullptr) FAIL() << "promtool is missing (Debian package prometheus)";
    GTEST_SKIP() << "promtool is missing (Debian package prometheus)";
  }
  auto file = ws.svc().Dir() / "metrics.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before promtool reads it.
  std::ofstream(file) << text;
  auto [status, out] = run(std::string(kPromtool) + " check metrics < '" + file.string() + "'");
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "") << out;  // no lint findings either
}

TEST(MetricsScrapeTest, ARealPrometheusScrapesTheRequestCounter) {
  if (!installed(kPrometheus)) {
    if (std::getenv("CI") != nullptr) FAIL() << "prometheus is missing";
    GTEST_SKIP() << "prometheus is missing (Debian package prometheus)";
  }
  TestService svc;
  // Called before Prometheus starts, so the counter for this route already stands at 1 or more at
  // the first scrape.
  ASSERT_EQ(svc.Client().Get("/view/api/app/init").status, 200);

  auto dir = MakeTempDir("prometheus");
  uint16_t port = FreePort();
  std::string target = svc.Base().substr(std::string("http://").size());
  // No credentials are configured: Prometheus scrapes from this machine, which needs no token. The
  // short interval brings a sample well within the deadline below.
  std::ofstream(dir / "prometheus.yml") << "global:\n  scrape_interval: 1s\n"
                                        << "scrape_configs:\n  - job_name: tessarine\n"
                                        << "    static_configs:\n      - targets: ['" << target
                                        << "']\n";
  ChildProcess prom(kPrometheus,
                    {"--config.file=" + (dir / "prometheus.yml").string(),
                     "--storage.tsdb.path=" + (dir / "data").string(),
                     "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                    {{"HOME", dir.string()}});
  HttpClient api("http://127.0.0.1:" + std::to_string(port));
  // Percent-encoded form of tessarine_http_requests_total{route="/view/api/app/init",code="2xx"}.
  const std::string query =
      "/api/v1/query?query=tessarine_http_requests_total%7Broute%3D%22%2Fview%2Fapi%2Fapp%2Finit%22"
      "%2Ccode%3D%222xx%22%7D";
  JsonValue result;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (CanConnect(port)) {
      auto r = api.Get(query);
      if (r.status == 200) {
        // Parsing without exceptions turns a malformed body into a discarded value, so the loop
        // simply tries again. A successful answer with an empty result means that nothing matching
        // has been scraped yet.
        auto j = JsonValue::parse(r.body, nullptr, false);
        if (!j.is_discarded() && j["status"] == "success" && !j["data"]["result"].empty()) {
          result = j["data"]["result"][0];
          break;
        }
      }
    }
    if (prom.Wait(0ms)) break;  // it ended: no use waiting
    std::this_thread::sleep_for(200ms);  // a poll interval, not a wait for an outcome
  }
  // The result stays null both when the deadline passes and when Prometheus ends early, so this
  // one check covers both.
  ASSERT_FALSE(result.is_null()) << "no sample scraped; prometheus said:\n" << prom.Stderr();
  EXPECT_EQ(result["metric"]["job"], "tessarine");
  EXPECT_EQ(result["metric"]["method"], "GET");
  // Prometheus returns a sample as a pair of timestamp and value, the value as a string, hence the
  // conversion.
  EXPECT_GE(std::stod(result["value"][1].get<std::string>()), 1.0);
}

}  // namespace
}  // namespace tessarine::testing
