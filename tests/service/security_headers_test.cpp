// What keeps another site from using a signed-in browser: security headers on every reply
// (the policy names the configured library's host), the escaping of the library address in
// the index page, SameSite cookies, and a CSRF token that belongs to its session.
//
// Case groups: SecurityHeadersTest*, CSRFBindingTest*.
#include <gtest/gtest.h>

#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"

namespace tessarine::testing {
namespace {

TESSARINE_SUITE_ON_BOTH_ENGINES(CSRFBindingTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(SecurityHeadersTest);

std::string header(const HttpResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

TEST(SecurityHeadersTest, EveryReplyCarriesThem) {
  TestService svc({.env = {{"OSTRELLE_LIB", "https://lib.example.org:8443/ostrelle/1.2"},
                           {"OSTRELLE_DESIGNER_LIB", "https://designer.example.net/d"}}});
  auto c = svc.Client();
  for (const char* path : {"/", "/view/api/app/init", "/no/such/file.js", "/view/api/team/list"}) {
    auto r = c.Get(path);
    std::string csp = header(r, "content-security-policy");
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << path << ": " << csp;
    EXPECT_TRUE(csp.starts_with("default-src 'self'; ")) << path << ": " << csp;
    EXPECT_NE(csp.find("font-src 'self' data: https://lib.example.org:8443 "
                       "https://designer.example.net;"),
              std::string::npos)
        << path << ": " << csp;
    EXPECT_NE(csp.find("script-src 'self' https://lib.example.org:8443 https://designer.example.net"),
              std::string::npos)
        << path << ": " << csp;
    EXPECT_EQ(csp.find("/ostrelle"), std::string::npos) << "origins only: " << csp;
    EXPECT_EQ(header(r, "x-content-type-options"), "nosniff") << path;
    EXPECT_EQ(header(r, "x-frame-options"), "DENY") << path;
  }
}

TEST(SecurityHeadersTest, TheLibraryAddressCannotBreakOutOfThePage) {
  const std::string hostile = R"(https://x.example/"><script>alert(1)</script>)";
  TestService svc({.env = {{"OSTRELLE_LIB", hostile}}});
  auto page = svc.Client().Get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.body.find("https://x.example/&quot;&gt;&lt;script&gt;"), std::string::npos);
  std::string csp = header(page, "content-security-policy");
  // The policy names the address's origin only: nothing of the hostile path reaches it.
  EXPECT_NE(csp.find("script-src 'self' https://x.example "), std::string::npos) << csp;
  EXPECT_EQ(csp.find_first_of("\"<>"), std::string::npos) << csp;
}

TEST(CSRFBindingTest, TheTokenBelongsToItsSession) {
  Workspace ws;
  Actor ann = ws.NewUser("ann", "editor");
  Actor bob = ws.NewUser("bob", "editor");
  auto mine = [&](Actor& a, const std::string& token) {
    a.client->Cookies()["csrf_token"] = token;
    return a.client->Request("GET", "/view/api/team/list", "", {{"X-CSRF-TOKEN", token}}).status;
  };
  std::string annToken = ann.client->Cookies()["csrf_token"];
  std::string bobToken = bob.client->Cookies()["csrf_token"];
  ASSERT_EQ(annToken.size(), 64u);
  EXPECT_NE(annToken, bobToken);
  EXPECT_EQ(mine(ann, annToken), 200);
  EXPECT_EQ(mine(ann, "x"), 403) << "any equal pair is not enough";
  EXPECT_EQ(mine(ann, std::string(64, 'a')), 403);
  EXPECT_EQ(mine(ann, bobToken), 403) << "another session's token";
  // The token of a session stays the same over its replies, and a new sign-in makes another.
  auto again = ann.client->Get("/view/api/app/init");
  EXPECT_NE(again.SetCookie("csrf_token").find(annToken), std::string::npos);
  SignIn(*ann.client, ws.svc(), ann.user);
  EXPECT_NE(ann.client->Cookies()["csrf_token"], annToken);
  EXPECT_EQ(mine(ann, annToken), 403) << "the old session's token";
}

TEST(CSRFBindingTest, LogInSetsEachCookieOnceWithSameSite) {
  TestService svc;
  auto c = svc.Client();
  ASSERT_EQ(c.PostJSON("/view/api/user/create",
                       {{"name", "Ann"}, {"email", "ann@example.com"}, {"password", "pw-secret-1"}},
                       false)
                .status,
            200);
  auto login = c.PostJSON("/view/api/user/login",
                          {{"email", "ann@example.com"}, {"password", "pw-secret-1"}}, false);
  ASSERT_EQ(login.status, 200) << login.body;
  int csrf = 0;
  for (const auto& v : login.SetCookies()) {
    EXPECT_NE(v.find("; SameSite=Lax"), std::string::npos) << v;
    if (v.starts_with("csrf_token=")) ++csrf;
  }
  EXPECT_EQ(csrf, 1);
  // The token the log-in wrote is the one its session accepts.
  EXPECT_EQ(c.RequestWithCSRF("GET", "/view/api/team/list").status, 200);
}

}  // namespace
}  // namespace tessarine::testing
