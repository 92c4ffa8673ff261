// API tokens over HTTP: making one (shown once, stored as a hash), using it instead of a
// session with no CSRF token, its scope, the account as it is now, the refusals of tokens
// that no longer hold, listing and revoking (one's own, and an administrator's of anyone).
//
// Case groups: ApiTokenCreate*, ApiTokenUse*, ApiTokenList*.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "domain/api_tokens.hpp"
#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"

namespace tessarine::testing {
namespace {

TESSARINE_SUITE_ON_BOTH_ENGINES(ApiTokenCreateTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(ApiTokenUseTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(ApiTokenListTest);

const std::string kToken = "/view/api/user/token";

JsonValue makeToken(Actor& a, const std::string& name, const std::string& scope, int days = 30) {
  auto res =
      a.Post(kToken + "/create", {{"name", name}, {"scope", scope}, {"expiresInDays", days}});
  EXPECT_EQ(res.status, 200) << res.body;
  return res.Json()["data"];
}

// A client with no cookies that presents `token`.
HttpClient script(TestService& svc, const std::string& token) {
  HttpClient c = svc.Client();
  c.DefaultHeader("Authorization", "Bearer " + token);
  return c;
}

std::string codeOf(const HttpResponse& r) {
  try {
    auto j = r.Json();
    return j.value("code", "");
  } catch (...) {
    return "<not json>";
  }
}

// ============================== making a token ==============================

TEST(ApiTokenCreateTest, TheTokenIsShownOnceAndStoredAsItsHash) {
  Workspace ws;
  Actor ann = ws.NewUser("ann", "editor");
  LogCapture logs;
  auto t = makeToken(ann, "nightly export", "read", 30);
  std::string token = t["token"];
  EXPECT_TRUE(token.starts_with("tsr_")) << token;
  EXPECT_EQ(token.size(), 4u + 43u);
  EXPECT_EQ(t["name"], "nightly export");
  EXPECT_EQ(t["scope"], "read");
  EXPECT_EQ(t["id"].get<std::string>().size(), 32u);
  auto created = db::ParseJSONTime(t["createdDate"].get<std::string>());
  auto expires = db::ParseJSONTime(t["expiresDate"].get<std::string>());
  ASSERT_TRUE(created && expires);
  EXPECT_EQ(*expires - *created, std::chrono::days(30));
  EXPECT_TRUE(t["lastUsedDate"].is_null());

  // The row holds the SHA-256 of the token and nothing of the token itself.
  auto rows = ws.Rows("SELECT * FROM `user_token`");
  ASSERT_EQ(rows.size(), 1u);
  for (const auto& col : rows[0]) EXPECT_EQ(col.find(token.substr(4)), std::string::npos) << col;
  EXPECT_EQ(ws.Text("SELECT `token_digest` FROM `user_token`"), domain::HashApiToken(token));
  EXPECT_EQ(ws.Text("SELECT `user_id` FROM `user_token`"), ann.id());

  // Two tokens never share a value.
  EXPECT_NE(makeToken(ann, "second", "write")["token"], token);

  // Used once; neither the token nor its hash reaches a log.
  auto c = script(ws.svc(), token);
  EXPECT_EQ(c.Get(kToken + "/list").status, 200);
  for (const auto& line : logs.Lines()) {
    EXPECT_EQ(line.find(token.substr(4)), std::string::npos) << line;
    EXPECT_EQ(line.find(domain::HashApiToken(token)), std::string::npos) << line;
  }
}

TEST(ApiTokenCreateTest, BadRequestsAreRefusedAndWriteNothing) {
  Workspace ws;
  Actor ann = ws.NewUser("ann", "editor");
  struct Case {
    const char* what;
    JsonValue body;
    std::string code;
  };
  const Case cases[] = {
      {"no name", {{"scope", "read"}, {"expiresInDays", 3}}, "invalid_input"},
      {"blank name", {{"name", "  "}, {"scope", "read"}, {"expiresInDays", 3}}, "invalid_input"},
      {"other scope", {{"name", "a"}, {"scope", "admin"}, {"expiresInDays", 3}}, "invalid_input"},
      {"no days", {{"name", "a"}, {"scope", "read"}}, "invalid_input"},
      {"zero days", {{"name", "a"}, {"scope", "read"}, {"expiresInDays", 0}}, "invalid_input"},
      {"fraction", {{"name", "a"}, {"scope", "read"}, {"expiresInDays", 1.5}}, "invalid_input"},
      {"too long", {{"name", "a"}, {"scope", "read"}, {"expiresInDays", 3651}}, "invalid_input"},
      {"days as text", {{"name", "a"}, {"scope", "read"}, {"expiresInDays", "3"}}, "invalid_input"},
  };
  for (const auto& k : cases) {
    auto res = ann.Post(kToken + "/create", k.body);
    EXPECT_EQ(res.status, 400) << k.what << ": " << res.body;
    EXPECT_EQ(codeOf(res), k.code) << k.what;
  }
  EXPECT_EQ(ws.Count("SELECT COUNT(*) FROM `user_token`"), 0);

  // Without a session, or with a token instead of one.
  auto anon = ws.svc().Client();
  EXPECT_EQ(
      anon.PostJSON(kToken + "/create", {{"name", "a"}, {"scope", "read"}, {"expiresInDays", 3}})
          .status,
      401);
  auto writer = script(ws.svc(), makeToken(ann, "w", "write")["token"]);
  auto minted = writer.PostJSON(kToken + "/create",
                                {{"name", "a"}, {"scope", "write"}, {"expiresInDays", 3}}, false);
  EXPECT_EQ(codeOf(minted), "token_needs_session") << minted.body;
  EXPECT_EQ(ws.Count("SELECT COUNT(*) FROM `user_token`"), 1);
}

// ============================== using a token ==============================

TEST(ApiTokenUseTest, ATokenActsAsItsOwnerWithoutCookiesOrCSRF) {
  Workspace ws;
  Actor mia = ws.NewUser("mia", "manager");
  std::string write = makeToken(mia, "w", "write")["token"];
  std::string read = makeToken(mia, "r", "read")["token"];

  // A write token changes things with no cookie and no CSRF header; the row is stamped as
  // made by its owner.
  auto w = script(ws.svc(), write);
  auto made = w.PostJSON("/view/api/team/create", {{"name", "Sales"}, {"description", "d"}}, false);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.Json()["data"]["createdBy"], mia.id());
  EXPECT_TRUE(w.Cookies().count("zqv_session") == 0);

  // A read token reads, and is refused where something would change.
  auto r = script(ws.svc(), read);
  auto teams = r.Get("/view/api/team/list");
  ASSERT_EQ(teams.status, 200) << teams.body;
  EXPECT_NE(teams.body.find("Sales"), std::string::npos);
  auto refused =
      r.PostJSON("/view/api/team/create", {{"name", "Ops"}, {"description", "d"}}, false);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(codeOf(refused), "token_read_only");
  EXPECT_EQ(ws.Count("SELECT COUNT(*) FROM `team`"), 1);

  // The scheme's case does not matter; a token in the header wins over a cookie.
  HttpClient lower = ws.svc().Client();
  lower.DefaultHeader("Authorization", "bearer " + read);
  EXPECT_EQ(lower.Get("/view/api/team/list").status, 200);
}

TEST(ApiTokenUseTest, TokensThatNoLongerHoldAreRefused) {
  Workspace ws;
  Actor ann = ws.NewUser("ann", "editor");
  Actor boss = ws.NewUser("boss", "admin");
  struct Case {
    const char* what;
    std::function<std::string()> token;  // made in the case's own way
  };
  const Case cases[] = {
      {"expired",
       [&] {
         auto t = makeToken(ann, "x", "write");
         ws.db().Root().Exec("UPDATE `user_token` SET `expires_date` = ? WHERE `id` = ?",
                             {db::Now() - std::chrono::seconds(1), t["id"].get<std::string>()});
         return t["token"].get<std::string>();
       }},
      {"revoked",
       [&] {
         auto t = makeToken(ann, "x", "write");
         EXPECT_EQ(ann.Post(kToken + "/revoke", {{"id", t["id"]}}).status, 200);
         return t["token"].get<std::string>();
       }},
      {"unknown", [] { return domain::NewApiTokenText(); }},
      {"malformed", [] { return std::string("tsr_short"); }},
      {"empty", [] { return std::string(); }},
      {"changed",
       [&] {
         std::string t = makeToken(ann, "x", "write")["token"];
         t.back() = t.back() == 'A' ? 'B' : 'A';
         return t;
       }},
  };
  for (const auto& k : cases) {
    auto c = script(ws.svc(), k.token());
    auto res = c.Get("/view/api/team/list");
    EXPECT_EQ(res.status, 401) << k.what << ": " << res.body;
    EXPECT_EQ(
        c.PostJSON("/view/api/team/create", {{"name", k.what}, {"description", "d"}}, false).status,
        401)
        << k.what;
  }
  EXPECT_EQ(ws.Count("SELECT COUNT(*) FROM `team`"), 0);

  // The owner deactivated: refused at once, and let in again when reactivated.
  std::string live = makeToken(ann, "live", "read")["token"];
  auto c = script(ws.svc(), live);
  ASSERT_EQ(c.Get("/view/api/team/list").status, 200);
  ws.db().Root().Exec("UPDATE `user` SET `is_active` = ? WHERE `id` = ?", {false, ann.id()});
  EXPECT_EQ(c.Get("/view/api/team/list").status, 401);
  ws.db().Root().Exec("UPDATE `user` SET `is_active` = ? WHERE `id` = ?", {true, ann.id()});
  EXPECT_EQ(c.Get("/view/api/team/list").status, 200);
  (void)boss;
}

TEST(ApiTokenUseTest, TheOwnersCurrentRoleDecides) {
  Workspace ws;
  Actor eve = ws.NewUser("eve", "editor");
  auto c = script(ws.svc(), makeToken(eve, "w", "write")["token"]);
  EXPECT_EQ(c.Get("/view/api/user/list").status, 400);  // an editor's token: no admin route
  ws.db().Root().Exec("UPDATE `user` SET `role` = 'admin' WHERE `id` = ?", {eve.id()});
  EXPECT_EQ(c.Get("/view/api/user/list").status, 200);
  ws.db().Root().Exec("UPDATE `user` SET `role` = 'viewer' WHERE `id` = ?", {eve.id()});
  auto res = c.PostJSON("/view/api/team/create", {{"name", "Sales"}, {"description", "d"}}, false);
  EXPECT_EQ(res.status, 400) << res.body;
  EXPECT_EQ(ws.Count("SELECT COUNT(*) FROM `team`"), 0);
}

TEST(ApiTokenUseTest, AnAdministratorsTokenMakesAccounts) {
  Workspace ws;
  Actor boss = ws.NewUser("boss", "admin");
  Actor eve = ws.NewUser("eve", "editor");
  const JsonValue account{{"name", "New Person"},
                          {"email", "new@example.test"},
                          {"password", "pw-secret-1"},
                          {"role", "manager"}};
  // A read token cannot; an editor's token is no administrator's.
  auto read = script(ws.svc(), makeToken(boss, "r", "read")["token"]);
  EXPECT_EQ(codeOf(read.PostJSON("/view/api/user/create", account, false)), "token_read_only");
  auto editor = script(ws.svc(), makeToken(eve, "w", "write")["token"]);
  EXPECT_EQ(editor.PostJSON("/view/api/user/create", account, false).status, 400);
  EXPECT_EQ(ws.Count("SELECT COUNT(*) FROM `user` WHERE `email` = 'new@example.test'"), 0);
  auto write = script(ws.svc(), makeToken(boss, "w", "write")["token"]);
  auto made = write.PostJSON("/view/api/user/create", account, false);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.Json()["data"]["role"], "manager");
  EXPECT_EQ(made.Json()["data"]["createdBy"], boss.id());
}

// ============================== listing and revoking ==============================

TEST(ApiTokenListTest, PeopleListTheirOwnAndAdministratorsEveryones) {
  Workspace ws;
  Actor ann = ws.NewUser("ann", "editor");
  Actor bob = ws.NewUser("bob", "editor");
  Actor boss = ws.NewUser("boss", "admin");
  auto a1 = makeToken(ann, "ann one", "read");
  auto b1 = makeToken(bob, "bob one", "write");

  // Used: the list shows when; a list never holds a token value.
  auto use = script(ws.svc(), a1["token"]);
  ASSERT_EQ(use.Get("/view/api/team/list").status, 200);
  auto list = ann.Get(kToken + "/list");
  ASSERT_EQ(list.status, 200) << list.body;
  auto items = list.Json()["data"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["name"], "ann one");
  EXPECT_TRUE(items[0]["lastUsedDate"].is_string()) << items[0];
  EXPECT_FALSE(items[0].contains("token"));
  EXPECT_EQ(list.body.find(a1["token"].get<std::string>()), std::string::npos);

  // Only administrators see every token, with its owner.
  EXPECT_EQ(ann.Get(kToken + "/all").status, 400);
  auto all = boss.Get(kToken + "/all");
  ASSERT_EQ(all.status, 200) << all.body;
  JsonValue everyone = all.Json()["data"];
  ASSERT_EQ(everyone.size(), 2u);
  std::set<std::string> owners;
  for (const auto& t : everyone) owners.insert(t["userEmail"].get<std::string>());
  EXPECT_EQ(owners, (std::set<std::string>{"ann@example.test", "bob@example.test"}));
  EXPECT_EQ(all.body.find(b1["token"].get<std::string>()), std::string::npos);

  // One cannot revoke another's token; an administrator can.
  auto theirs = ann.Post(kToken + "/revoke", {{"id", b1["id"]}});
  EXPECT_EQ(codeOf(theirs), "token_not_found") << theirs.body;
  EXPECT_EQ(script(ws.svc(), b1["token"]).Get("/view/api/team/list").status, 200);
  EXPECT_EQ(boss.Post(kToken + "/revoke", {{"id", b1["id"]}}).status, 200);
  EXPECT_EQ(script(ws.svc(), b1["token"]).Get("/view/api/team/list").status, 401);
  EXPECT_EQ(codeOf(boss.Post(kToken + "/revoke", {{"id", b1["id"]}})), "token_not_found");
  EXPECT_EQ(ws.Count("SELECT COUNT(*) FROM `user_token`"), 1);
}

}  // namespace
}  // namespace tessarine::testing
