// The service over HTTP: routing, the envelope and its statuses, cross-origin checks, CSRF
// and session cookies, app-init, the index page and client files, failures and concurrency.
//
// Case groups: Routing*, Envelope*, BodyWrappers*, Cors*, Csrf*, AppInit*, IndexPage*,
// StaticFiles*, Recoverer*, Concurrency*, Shutdown*.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "core/embedded.hpp"
#include "core/message.hpp"
#include "http/worker_pool.hpp"
#include "support/engines.hpp"
#include "support/process.hpp"
#include "support/test_service.hpp"
#include "support/wait.hpp"

namespace tessarine::testing {
namespace {

// These suites run on SQLite only: they test the HTTP pipeline, routing and client files, which
// do not depend on the engine.
constexpr char kSqliteOnly[] =
    "the HTTP pipeline, routing and client files, which do not depend on the engine";
// Each suite is registered separately under its own name, and all of them share the one reason
// text. A new suite in these groups needs its own line here.
TESSARINE_SUITE_ON_SQLITE_ONLY(AppInitTest, kSqliteOnly);
TESSARINE_SUITE_ON_SQLITE_ONLY(BodyWrappersTest, kSqliteOnly);
TESSARINE_SUITE_ON_SQLITE_ONLY(ConcurrencyTest, kSqliteOnly);
TESSARINE_SUITE_ON_SQLITE_ONLY(CorsTest, kSqliteOnly);
TESSARINE_SUITE_ON_SQLITE_ONLY(CsrfTest, kSqliteOnly);
TESSARINE_SUITE_ON_SQLITE_ONLY(EnvelopeTest, kSqliteOnly);
TESSARINE_SUITE_ON_SQLITE_ONLY(IndexPageTest, kSqliteOnly);
TESSARINE_SUITE_ON_SQLITE_ONLY(RecovererTest, kSqliteOnly);
TESSARINE_SUITE_ON_SQLITE_ONLY(RoutingTest, kSqliteOnly);
TESSARINE_SUITE_ON_SQLITE_ONLY(ShutdownTest, kSqliteOnly);
TESSARINE_SUITE_ON_SQLITE_ONLY(StaticFilesTest, kSqliteOnly);

using api::Json;
using api::Result;

// A latch the slow test handlers wait on.
struct Gate {
  // Guards open and waiting. The one condition variable serves two kinds of waiters, handlers
  // waiting for open and a test waiting for the count, so every notification is notify_all:
  // notify_one could wake the wrong kind.
  std::mutex m;
  std::condition_variable cv;
  // Never goes back to false, so a handler that arrives after the release passes straight through.
  bool open = false;
  // Counts arrivals and is never lowered, not even when a handler leaves wait().
  int waiting = 0;
  // Announces the arrival before blocking, so that awaitWaiting can see it. There is no time limit
  // here: a test has to call release() before it waits for the blocked request, or both wait
  // forever.
  void wait() {
    std::unique_lock l(m);
    ++waiting;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
  // Gives up silently after 20 seconds, so returning does not prove that n handlers have arrived.
  // A test that depends on the number has to check waiting itself, under the mutex.
  void awaitWaiting(int n) {
    std::unique_lock l(m);
    cv.wait_for(l, std::chrono::seconds(20), [&] { return waiting >= n; });
  }
};

// Test routes under "/t", each returning one kind of outcome through the real wrappers.
void testRoutes(app::Service& svc, Gate* gate = nullptr) {
  const api::Pipeline& p = *svc.runtime().pipeline;
  svc.router().Route("/t", [&](http::Router& t) {
    t.Get("/empty", p.ToJSONResponse([](http::Request&) { return Result::Empty(); }));
    t.Get("/null", p.ToJSONResponse([](http::Request&) { return Result::Value(nullptr); }));
    t.Get("/value", p.ToJSONResponse([](http::Request&) {
      return Result::Value(Json{{"b", 1}, {"a", "<x>&"}});
    }));
    t.Get("/login",
          p.ToJSONResponse([](http::Request&) { return Result::Error(core::LoginRequired()); }));
    t.Get("/csrf",
          p.ToJSONResponse([](http::Request&) { return Result::Error(core::CSRFError()); }));
    t.Get("/plain", p.ToJSONResponse([](http::Request&) -> Result { throw core::Error("boom"); }));
    t.Get("/refuse", p.ToJSONResponse([](http::Request&) -> Result {
      throw core::ApiError(core::Refusal::kTeamNotAdmin);
    }));
    // Each declared refusal kind by its number, with the detail "d" where it takes one.
    t.Get("/kind/{n}", p.ToJSONResponse([](http::Request& req) {
      auto kind = static_cast<core::Refusal>(std::stoi(std::string(req.Param("n"))));
      return Result::Error(core::Refuse(kind, "d"));
    }));
    t.Get("/both", p.ToJSONResponse([](http::Request&) {
      return Result{Json::array(), core::InvalidInput("x")};
    }));
    t.Get("/nullerr", p.ToJSONResponse([](http::Request&) {
      return Result{Json(nullptr), core::InvalidRequest("y")};
    }));
    t.Get("/crash", p.ToJSONResponse([](http::Request&) -> Result {
      throw std::runtime_error("handler crashed");
    }));
    t.Post("/echo", p.ToJSONReqResponse([](http::Request&, const api::Body& body) {
      return Result::Value(Json::parse(body.dump()));
    }));
    if (gate) {
      t.Get("/slow", p.ToJSONResponse([gate](http::Request&) {
        gate->wait();
        return Result::Value("slow");
      }));
    }
  });
}

TestServiceOptions withTestRoutes(Gate* gate = nullptr) {
  TestServiceOptions o;
  o.routes = [gate](app::Service& svc) { testRoutes(svc, gate); };
  return o;
}

TEST(RoutingTest, TopLevelRouteBesideMountedApi) {
  TestService svc;
  auto c = svc.Client();
  // Log-out needs neither a session nor a token here: a bare POST is answered with 200 and no
  // envelope.
  auto post = c.Request("POST", "/view/api/logout");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, "");
  EXPECT_EQ(c.Get("/view/api/logout").status, 405);
  auto nf = c.Get("/view/api/no/such/route");
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.body, "404 page not found\n");
  // OPTIONS gets no automatic answer; on a route registered for GET it is a wrong method like
  // POST. The trailing slash below makes a different path, hence 404 and not 405.
  EXPECT_EQ(c.Request("OPTIONS", "/view/api/app/init").status, 405);
  EXPECT_EQ(c.Request("POST", "/view/api/app/init").status, 405);
  EXPECT_EQ(c.Get("/view/api/app/init/").status, 404);
}

TEST(EnvelopeTest, StatusTable) {
  TestService svc(withTestRoutes());
  auto c = svc.Client();
  struct Case {
    const char* path;
    long status;
    const char* body;  // exact body without the line end; "" means check below
  } cases[] = {
      {"/t/empty", 200, R"({"_debug":{"ht":1}})"},
      {"/t/null", 200, R"({"data":null,"_debug":{"ht":1}})"},
      {"/t/value", 200, R"({"data":{"b":1,"a":"\u003cx\u003e\u0026"},"_debug":{"ht":1}})"},
      {"/t/login", 401,
       R"({"type":"e","code":"login_required","message":"Login required to access this functionality"})"},
      {"/t/csrf", 403,
       R"({"type":"e","code":"csrf_error","message":"There is a problem with csrf verification"})"},
      {"/t/plain", 400,
       R"({"type":"e","message":"The service could not complete this request. Please try again"})"},
      {"/t/refuse", 400,
       R"({"type":"e","code":"team_not_admin","message":"Only admins of a team can manage it"})"},
      {"/t/both", 200, R"j({"type":"e","code":"invalid_input","message":"Invalid input (x)"})j"},
      {"/t/nullerr", 400,
       R"j({"type":"e","code":"invalid_request","message":"Invalid request (y)"})j"},
  };
  LogCapture logs;
  for (const auto& k : cases) {
    auto r = c.Get(k.path);
    EXPECT_EQ(r.status, k.status) << k.path;
    EXPECT_EQ(r.body, std::string(k.body) + "\n") << k.path;
    EXPECT_EQ(r.Header("Content-Type"), "application/json") << k.path;
    EXPECT_NE(r.SetCookie("csrf_token"), "") << k.path << ": every reply carries a fresh token";
  }
  // What failed inside is in the log, not in the reply.
  EXPECT_TRUE(logs.Contains("boom"));
}

// Every declared refusal kind is answered with its own status, code and text.
TEST(EnvelopeTest, EveryRefusalKind) {
  TestService svc(withTestRoutes());
  auto c = svc.Client();
  for (const core::RefusalKind& k : core::RefusalKinds()) {
    std::string path = "/t/kind/" + std::to_string(static_cast<int>(k.kind));
    auto r = c.Get(path);
    std::string text(k.text);
    if (k.detail == core::RefusalDetail::kDetail) text.replace(text.find("{}"), 2, "d");
    EXPECT_EQ(r.status, k.status) << k.text;
    auto body = r.Json();
    EXPECT_EQ(body.value("code", ""), k.code) << k.text;
    EXPECT_EQ(body.value("message", ""), text) << k.text;
    EXPECT_EQ(body.value("type", ""), "e") << k.text;
    EXPECT_EQ(r.Header("Retry-After").empty(), k.status != 503) << k.text;
  }
}

TEST(BodyWrappersTest, ContentTypeAndDecoding) {
  TestService svc(withTestRoutes());
  auto c = svc.Client();
  // Parameters after the media type are accepted, so the charset does not make this a refusal.
  auto ok = c.Request("POST", "/t/echo", R"({"a":[1,2]})",
                      {{"Content-Type", "application/json; charset=utf-8"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.Json()["data"], Json::parse(R"({"a":[1,2]})"));
  // Only the first JSON value is read.
  auto trailing =
      c.Request("POST", "/t/echo", R"({"a":1} {"b":2})", {{"Content-Type", "application/json"}});
  EXPECT_EQ(trailing.status, 200);
  EXPECT_EQ(trailing.Json()["data"], Json::parse(R"({"a":1})"));

  // The media type is matched with regard to case, so "Application/json" is refused with 400. With
  // the right type, a body that is empty, cut short or not an object at the top level is a
  // decoding failure, answered with 500.
  struct Case {
    const char* contentType;
    const char* body;
    long status;
    const char* text;
  } cases[] = {
      {"text/plain", "{}", 400, "DEVERROR:content type is not json\n"},
      {"Application/json", "{}", 400, "DEVERROR:content type is not json\n"},
      {"application/json", "[1,2]", 500, "Error decoding json\n"},
      {"application/json", "", 500, "Error decoding json\n"},
      {"application/json", "{\"a\":", 500, "Error decoding json\n"},
      {"application/json", "\"text\"", 500, "Error decoding json\n"},
  };
  for (const auto& k : cases) {
    auto r = c.Request("POST", "/t/echo", k.body, {{"Content-Type", k.contentType}});
    EXPECT_EQ(r.status, k.status) << k.contentType << " " << k.body;
    EXPECT_EQ(r.body, k.text);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.SetCookie("csrf_token"), "") << "plain-text refusals set no token";
  }
}

TEST(CorsTest, OriginTable) {
  struct Case {
    bool production;
    const char* host;
    const char* origin;
    long status;
  } cases[] = {
      {false, "app.example:8080", "https://app.example:8080", 200},  // host and port equal
      {true, "app.example:8080", "https://app.example:8080", 200},
      {false, "app.example:8080", "https://other.example:8080", 403},
      {false, "app.example", "https://app.example:9999", 200},       // dev: same name, Host no port
      {false, "app.example:8080", "https://app.example:9999", 403},  // dev: Host has a port
      {true, "app.example", "https://app.example:9999", 403},        // production: no relief
      {true, "localhost", "https://localhost:4443", 200},            // Host begins with localhost
      {true, "localhost:4443", "https://localhost:9999", 403},
      {false, "app.example", "", 200},                 // no origin
      {false, "app.example", "http://bad host", 403},  // unparsable
  };
  // Each row starts a service of its own, because production mode is set in the configure hook
  // while the service is being built.
  for (const auto& k : cases) {
    TestServiceOptions o = withTestRoutes();
    bool production = k.production;
    o.configure = [production](core::Settings& s, app::StartupHooks&) {
      s.ProductionMode = production;
    };
    TestService svc(o);
    LogCapture logs;
    auto c = svc.Client();
    HttpClient::Headers h{{"Host", k.host}};
    // An empty string in the table means that the header is left out altogether, not that it is
    // sent empty.
    if (*k.origin) h.emplace_back("Origin", k.origin);
    auto r = c.Get("/t/value", h);
    EXPECT_EQ(r.status, k.status) << k.host << " " << k.origin << " prod=" << k.production;
    if (k.status == 403) {
      // A refused origin gets a bare 403: no envelope and no new token, unlike the 403 for a CSRF
      // error, which carries both.
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.SetCookie("csrf_token"), "");
      // An origin that differs and one that cannot be parsed may be logged differently, so either
      // a "cors check" line or an error-level line is accepted.
      EXPECT_TRUE(logs.Contains("cors check") || logs.Contains("\terror\t"));
    }
  }
}

TEST(CsrfTest, CookieAttributesAndRotation) {
  TestService svc(withTestRoutes());
  auto c = svc.Client();
  // Plain HTTP: no Secure flag, which some browsers would take as a reason to drop the cookie
  // on http://localhost (the HTTPS listener's cookies carry it: TlsTest).
  std::regex form(R"(csrf_token=[0-9a-f]{64}; Path=/; Max-Age=600; SameSite=Lax)");
  std::string first = c.Get("/t/empty").SetCookie("csrf_token");
  std::string second = c.Get("/t/empty").SetCookie("csrf_token");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
  EXPECT_EQ(first.find("HttpOnly"), std::string::npos);
}

TEST(AppInitTest, WithAndWithoutSession) {
  TestService svc;
  auto c = svc.Client();
  auto anon = c.Get("/view/api/app/init");
  ASSERT_EQ(anon.status, 200);
  EXPECT_EQ(anon.Json()["data"]["user"],
            Json::parse(R"({"id":"","name":"","role":"","email":""})"));
  EXPECT_EQ(anon.SetCookies().size(), 1u);
  auto d = anon.Json()["data"];
  EXPECT_EQ(d["production"], false);
  EXPECT_EQ(d["localusers"], false);
  EXPECT_EQ(d["signup"], true) << "development: anyone may create a local account";
  EXPECT_EQ(d["gloptions"]["login_uri"], "/oauth2/redirect/google");
  EXPECT_EQ(d["ostrelle"]["lib"], svc.Settings().DefaultLibraryURL);
  // Member order is part of the contract.
  EXPECT_LT(anon.body.find("\"production\""), anon.body.find("\"localusers\""));
  EXPECT_LT(anon.body.find("\"gloptions\""), anon.body.find("\"ostrelle\""));

  // The record shows a signed-in user whose account exists and is active.
  HttpClient owner = svc.Client();
  SignIn(owner, svc, core::SessionUser{"u1", "Ann", "admin", "ann@example.com"});
  http::Response sealed;
  svc.Service().runtime().sealer->WriteSessionCookie(
      sealed, core::SessionUser{"u1", "Ann", "admin", "ann@example.com"});
  std::string cookie(sealed.headers.Get("Set-Cookie"));
  c.Cookies()["zqv_session"] = cookie.substr(12, cookie.find(';') - 12);
  auto signedIn = c.Get("/view/api/app/init");
  EXPECT_EQ(signedIn.Json()["data"]["user"]["email"], "ann@example.com");
  EXPECT_EQ(signedIn.SetCookies().size(), 1u) << "one token per reply";

  c.Cookies()["zqv_session"] = "garbage";
  EXPECT_EQ(c.Get("/view/api/app/init").Json()["data"]["user"]["id"], "");

  // A changed Google client id shows in the next record.
  svc.Settings().GoogleClientId.Set("new-client.apps");
  EXPECT_EQ(c.Get("/view/api/app/init").Json()["data"]["gloptions"]["client_id"],
            "new-client.apps");
}

TEST(AppInitTest, DesktopFlagsAndTestMode) {
  TestServiceOptions desktop;
  desktop.configure = [](core::Settings& s, app::StartupHooks&) {
    s.ProductionMode = true;
    s.LocalUsersAllowed = true;
  };
  TestService d(desktop);
  auto rec = d.Client().Get("/view/api/app/init").Json()["data"];
  EXPECT_EQ(rec["production"], true);
  EXPECT_EQ(rec["localusers"], true);
  EXPECT_EQ(rec["signup"], true);

  TestServiceOptions test;
  test.env = {{"APP_LAUNCH_MODE", "test"}};
  TestService t(test);
  EXPECT_EQ(t.Client().Get("/view/api/app/init").Json()["data"]["localusers"], true);

  // Production in test mode: local accounts sign in, but nobody can create one, so the landing
  // must not offer sign-up.
  TestServiceOptions productionTest;
  productionTest.env = {{"APP_LAUNCH_MODE", "test"}, {"NODE_ENV", "production"}};
  TestService pt(productionTest);
  auto prodRec = pt.Client().Get("/view/api/app/init").Json()["data"];
  EXPECT_EQ(prodRec["production"], true);
  EXPECT_EQ(prodRec["localusers"], true);
  EXPECT_EQ(prodRec["signup"], false);
}

std::string storedIndex() {
  auto* f = embedded::Find(embedded::Dist(), "index.html");
  return f ? std::string(f->data) : std::string();
}

TEST(IndexPageTest, DefaultAndSubstitutedLibrary) {
  std::string stored = storedIndex();
  ASSERT_FALSE(stored.empty());
  TestService plain;
  auto page = plain.Client().Get("/");
  EXPECT_EQ(page.status, 200);
  // With the default library the page is sent byte for byte as it was embedded; any rewriting
  // would show here.
  EXPECT_EQ(page.body, stored);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");

  TestServiceOptions o;
  o.env = {{"OSTRELLE_LIB", "https://lib.test/ostrelle/9.9"}};
  TestService other(o);
  auto c = other.Client();
  std::string sub = c.Get("/").body;
  for (const char* css :
       {"/dist/styles/themes/light.css", "/dist/styles/themes/dark.css", "/dist/index.css"}) {
    EXPECT_NE(sub.find(std::string("https://lib.test/ostrelle/9.9") + css), std::string::npos)
        << css;
  }
  EXPECT_EQ(sub.find(other.Settings().DefaultLibraryURL), std::string::npos);
  // A client route goes through the file server: the stored page, default links.
  auto route = c.Get("/workbook/abc/editor");
  EXPECT_EQ(route.status, 200);
  EXPECT_EQ(route.body, stored);
  EXPECT_EQ(route.Header("Cache-Control"), "no-cache, max-age=0");
}

TEST(StaticFilesTest, ScriptsFaviconRobotsAndConditionalRequests) {
  std::string script;
  for (const auto& f : embedded::Dist()) {
    if (f.path.starts_with("assets/") && f.path.ends_with(".js"))
      script = "/" + std::string(f.path);
  }
  ASSERT_FALSE(script.empty());
  auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  TestService svc;
  auto after = std::chrono::system_clock::now();
  auto c = svc.Client();
  auto js = c.Get(script);
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.Header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(js.body, std::string(embedded::Find(embedded::Dist(), script.substr(1))->data));
  EXPECT_EQ(js.Header("Cache-Control"), "public, max-age=31536000, immutable");
  auto modified = http::ParseHTTPDate(js.Header("Last-Modified"));
  ASSERT_TRUE(modified.has_value());
  EXPECT_GE(*modified, before);
  EXPECT_LE(*modified, after);

  auto again = c.Get(script, {{"If-Modified-Since", js.Header("Last-Modified")}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  auto older = c.Get(script, {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  EXPECT_EQ(older.status, 200);

  std::string stored = storedIndex();
  for (const char* path : {"/team/t1", "/assets", "/x.png"}) {
    auto r = c.Get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, stored) << path;
  }
  // The files browsers and crawlers ask for by name are files, not the app's page.
  auto icon = c.Get("/favicon.ico");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.Header("Content-Type"), "image/x-icon");
  EXPECT_EQ(icon.body.substr(0, 4), std::string("\0\0\1\0", 4));
  auto robots = c.Get("/robots.txt");
  EXPECT_EQ(robots.status, 200);
  EXPECT_EQ(robots.body, "User-agent: *\nDisallow: /\n");
  EXPECT_EQ(c.Get("/assets/missing.js").status, 404);
  EXPECT_EQ(c.Get("/missing.txt").status, 404);
  EXPECT_EQ(c.Get("/logo.svg").Header("Content-Type"), "image/svg+xml");

  // The fonts the style sheet names are files of their own.
  bool sawFont = false;
  for (const auto& f : embedded::Dist()) {
    std::string_view name = f.path;
    if (!name.ends_with(".woff2")) continue;
    sawFont = true;
    auto font = c.Get("/" + std::string(name));
    EXPECT_EQ(font.status, 200) << name;
    EXPECT_EQ(font.Header("Content-Type"), "font/woff2") << name;
    EXPECT_TRUE(font.body == f.data) << name;
  }
  EXPECT_TRUE(sawFont) << "the client ships its fonts as woff2 files";
}

TEST(RecovererTest, CrashGives500AndServiceGoesOn) {
  TestService svc(withTestRoutes());
  LogCapture logs;
  auto c = svc.Client();
  auto crash = c.Get("/t/crash");
  EXPECT_EQ(crash.status, 500);
  EXPECT_EQ(crash.body, "");
  EXPECT_TRUE(logs.Contains("handler crashed"));
  // The same client gets a normal answer right after the crash, so the exception ended only its
  // own request.
  EXPECT_EQ(c.Get("/t/empty").status, 200);
}

TEST(ConcurrencyTest, SlowHandlersDoNotStallOthers) {
  Gate gate;
  TestService svc(withTestRoutes(&gate));
  constexpr int kSlow = 8;
  std::vector<std::future<HttpResponse>> slow;
  for (int i = 0; i < kSlow; ++i) {
    // std::launch::async matters: a deferred task would not start until get(), and the gate would
    // never see its eight requests.
    slow.push_back(std::async(std::launch::async, [&] { return svc.Client().Get("/t/slow"); }));
  }
  gate.awaitWaiting(kSlow);
  // Every slow handler is still blocked, yet a fast request is answered.
  auto fast = svc.Client().Get("/t/empty");
  EXPECT_EQ(fast.status, 200);
  {
    // awaitWaiting may have returned on its time limit, so the count is checked here. It also
    // shows that the fast reply came while all eight handlers were still held.
    std::lock_guard l(gate.m);
    EXPECT_FALSE(gate.open);
    EXPECT_EQ(gate.waiting, kSlow);
  }
  // The gate opens before the first get(), which would otherwise wait for a handler that cannot
  // finish.
  gate.release();
  for (auto& f : slow) EXPECT_EQ(f.get().status, 200);
}

// The handlers' threads of this process (the pool's, by their name: the service starts
// threads of its own too, a database checkpoint or a sweep, whenever they are due).
size_t threadCount() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == http::kWorkerThreadName) ++n;
  }
  return n;
}

// Handler threads start as requests need them and are used again: a service that has
// answered nothing holds none, the first request starts one, and a run of sequential
// requests does not start one each. (A request may arrive while the previous one's thread is
// still finishing, so a second thread can appear; never one per request.)
TEST(ConcurrencyTest, HandlerThreadsStartOnDemandAndAreReused) {
  TestService svc(withTestRoutes());
  auto c = svc.Client();
  // Taken after the service has started, so the threads it always needs belong to the baseline and
  // only handler threads add to it.
  size_t before = threadCount();
  EXPECT_EQ(c.Get("/t/empty").status, 200);
  EXPECT_EQ(threadCount(), before + 1);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(c.Get("/t/value").status, 200);
  EXPECT_LE(threadCount(), before + 3);
}

TEST(ShutdownTest, InFlightRequestCompletesAndNewConnectionsAreRefused) {
  Gate gate;
  TestService svc(withTestRoutes(&gate));
  uint16_t port = svc.Service().Port();
  auto inFlight = std::async(std::launch::async, [&] { return svc.Client().Get("/t/slow"); });
  gate.awaitWaiting(1);
  auto shutdown = std::async(std::launch::async, [&] {
    return svc.Service().Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  });
  // Wait until the listener is closed, then let the request finish.
  EXPECT_TRUE(WaitFor([&] { return !CanConnect(port); }, std::chrono::seconds(5)))
      << "the listener is still open";
  gate.release();
  auto r = inFlight.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Json()["data"], "slow");
  EXPECT_EQ(shutdown.get(), "");
}

}  // namespace
// Caching: fingerprinted assets for a year with a validator that survives a restart; the index
// page and other files revalidated every time; a Date on every reply and no empty field.
TEST(StaticFilesTest, CachingHeadersAndValidators) {
  std::string script;
  for (const auto& f : embedded::Dist()) {
    if (f.path.starts_with("assets/") && f.path.ends_with(".js")) script = "/" + std::string(f.path);
  }
  ASSERT_FALSE(script.empty());
  std::string tag;
  {
    TestService svc;
    auto c = svc.Client();
    auto js = c.Get(script);
    ASSERT_EQ(js.status, 200);
    EXPECT_EQ(js.Header("Cache-Control"), "public, max-age=31536000, immutable");
    tag = js.Header("ETag");
    EXPECT_EQ(tag, "W/\"" + script.substr(script.rfind('/') + 1) + "\"");

    struct Case {
      const char* path;
      const char* cacheControl;
    };
    const Case cases[] = {
        {"/", "no-cache, max-age=0"},                 // index page, library address put in
        {"/workbook/list/all", "no-cache, max-age=0"},  // a client route: the stored page
        {"/logo.svg", "no-cache, max-age=0"},         // no hash in the name
        {"/assets/missing.js", "no-cache, max-age=0"},  // 404
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.path);
      auto r = c.Get(k.path);
      EXPECT_EQ(r.Header("Cache-Control"), k.cacheControl);
      EXPECT_EQ(r.Header("Expires"), "");
      EXPECT_EQ(r.Header("Pragma"), "");
    }

    // "/": a weak ETag of the page; asking with it gets 304 and no body.
    auto page = c.Get("/", {{"Accept-Encoding", "gzip"}});
    std::string pageTag = page.Header("ETag");
    ASSERT_TRUE(pageTag.starts_with("W/\"")) << pageTag;
    auto same = c.Get("/", {{"If-None-Match", pageTag}, {"Accept-Encoding", "gzip"}});
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(c.Get("/", {{"If-None-Match", "W/\"other\""}}).status, 200);

    // Every reply carries a Date near now, and no field is empty.
    auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    for (const char* path : {"/", script.c_str(), "/logo.svg", "/view/api/app/init",
                             "/view/api/team/list", "/view/api/no-such-route", "/nope.js"}) {
      SCOPED_TRACE(path);
      auto r = c.Get(path);
      auto date = http::ParseHTTPDate(r.Header("Date"));
      ASSERT_TRUE(date.has_value()) << r.Header("Date");
      EXPECT_GE(*date, before);
      EXPECT_LE(*date, std::chrono::system_clock::now());
      for (const auto& [name, value] : r.headers) EXPECT_NE(value, "") << name;
    }
  }
  // Another launch: the asset's validator is the same, so a browser that asks gets 304.
  TestService again;
  auto c = again.Client();
  auto r = c.Get(script, {{"If-None-Match", tag}});
  EXPECT_EQ(r.status, 304);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(c.Get(script, {{"If-None-Match", "W/\"index-old.js\", " + tag}}).status, 304);
  EXPECT_EQ(c.Get(script, {{"If-None-Match", "\"something-else\""}}).status, 200);
}

}  // namespace tessarine::testing
