// Accounts people can trust, over HTTP: how the first administrator comes to be in each mode,
// sessions that follow the account as it is now (deactivation, role changes, log-out), the
// role chosen at creation, the password rules, e-mail addresses unique regardless of case,
// the last active administrator, and the user list.
//
// Case groups: AccountFirstAdmin*, AccountSession*, AccountCreate*, AccountPassword*,
// AccountEmail*, AccountLastAdmin*, AccountList*.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/db.hpp"
#include "db/user.hpp"
#include "domain/users.hpp"
#include "identity/account_check.hpp"
#include "identity/admin_setup.hpp"
#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"
#include "support/wait.hpp"

namespace tessarine::testing {
namespace {

TESSARINE_SUITE_ON_BOTH_ENGINES(AccountCreateTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(AccountEmailTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(AccountFirstAdminTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(AccountLastAdminTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(AccountListTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(AccountPasswordTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(AccountSessionTest);

using Json = nlohmann::json;

const std::string kCreate = "/view/api/user/create";
const std::string kLogin = "/view/api/user/login";
const std::string kUpdate = "/view/api/user/update";
const std::string kSetup = "/view/api/user/setup";
const std::string kList = "/view/api/user/list";
constexpr const char* kPassword = "pw-secret-1";

enum class Mode { kDevelopment, kDesktop, kProduction };

const char* name(Mode m) {
  switch (m) {
    case Mode::kDevelopment: return "development";
    case Mode::kDesktop: return "desktop";
    case Mode::kProduction: return "production";
  }
  return "?";
}

TestServiceOptions in(Mode mode) {
  TestServiceOptions o;
  o.configure = [mode](core::Settings& s, app::StartupHooks&) {
    s.ProductionMode = mode != Mode::kDevelopment;
    s.LocalUsersAllowed = mode == Mode::kDesktop;
  };
  return o;
}

db::Handle root(TestService& svc) { return svc.Service().runtime().db->Root(); }

std::optional<db::User> account(TestService& svc, const std::string& email) {
  return db::First<db::User>(root(svc), "WHERE `email` = ?", {email});
}

HttpResponse signUp(HttpClient& c, const std::string& email, const std::string& password = kPassword,
                    const std::string& role = "editor") {
  return c.PostJSON(kCreate,
                    {{"name", "N " + email}, {"email", email}, {"password", password}, {"role", role}},
                    false);
}

// A browser signed in through the log-in route (the session the service itself writes).
HttpClient loggedIn(TestService& svc, const std::string& email,
                    const std::string& password = kPassword) {
  HttpClient c = svc.Client();
  auto res = c.PostJSON(kLogin, {{"email", email}, {"password", password}}, false);
  EXPECT_EQ(res.status, 200) << email << ": " << res.body;
  return c;
}

// An account inserted straight into the database, with a password.
db::User addAccount(TestService& svc, const std::string& email, const std::string& role,
                    bool active = true) {
  db::User u;
  u.Name = "N " + email;
  u.Email = email;
  u.Role = role;
  u.IsActive = active;
  u.Password = domain::encryptPassword(kPassword);
  db::Insert(root(svc), u);
  return u;
}

std::string roleOf(TestService& svc, const std::string& email) {
  auto a = account(svc, email);
  return a ? a->Role : "<none>";
}

HttpResponse update(HttpClient& admin, TestService& svc, const std::string& email, Json changes) {
  auto a = account(svc, email);
  EXPECT_TRUE(a) << email;
  changes["id"] = a ? a->Id : "";
  changes["version"] = a ? a->Version : 0;
  return admin.PostJSON(kUpdate, changes);
}

// The status of a guarded GET made with a copy of `browser` (a refusal clears the session
// cookie of the browser that receives it; the copy keeps the original for the next ask).
int statusOf(const HttpClient& browser, const std::string& path) {
  HttpClient copy = browser;
  return copy.RequestWithCSRF("GET", path).status;
}

bool expired(const HttpResponse& r, const std::string& cookie) {
  return r.SetCookie(cookie).find("Max-Age=0") != std::string::npos;
}

// The token of a set-up address.
std::string tokenOf(const std::string& address) {
  auto at = address.find("token=");
  return at == std::string::npos ? "" : address.substr(at + 6);
}

// ============================== the first administrator ==============================

// Where people make their own accounts, the first one administers; later ones are editors.
TEST(AccountFirstAdminTest, FirstLocalSignUpAdministersWhereSignUpIsAllowed) {
  for (Mode mode : {Mode::kDevelopment, Mode::kDesktop}) {
    TestService svc(in(mode));
    auto c = svc.Client();
    auto first = signUp(c, "first@example.test");
    ASSERT_EQ(first.status, 200) << name(mode) << first.body;
    EXPECT_EQ(first.Json()["data"]["role"], "admin") << name(mode);
    auto second = signUp(c, "second@example.test", kPassword, "admin");
    ASSERT_EQ(second.status, 200) << name(mode) << second.body;
    EXPECT_EQ(second.Json()["data"]["role"], "editor") << name(mode);
    // The first account reaches the administration at once.
    auto admin = loggedIn(svc, "first@example.test");
    EXPECT_EQ(admin.RequestWithCSRF("GET", kList).status, 200) << name(mode);
  }
}

TEST(AccountFirstAdminTest, SetUpAddressWhileNoActiveAdminExists) {
  struct Case {
    const char* what;
    Mode mode;
    std::vector<std::pair<std::string, bool>> admins;  // e-mail, active
    bool address;
  };
  const Case cases[] = {
      {"new production install", Mode::kProduction, {}, true},
      {"new desktop install", Mode::kDesktop, {}, true},
      {"only a deactivated admin", Mode::kProduction, {{"old@example.test", false}}, true},
      {"an active admin", Mode::kProduction, {{"boss@example.test", true}}, false},
  };
  for (const auto& k : cases) {
    TestService svc(in(k.mode));
    for (const auto& [email, active] : k.admins) addAccount(svc, email, "admin", active);
    std::string address = svc.Service().runtime().SetupAddress();
    EXPECT_EQ(!address.empty(), k.address) << k.what << ": " << address;
    if (!address.empty()) {
      EXPECT_TRUE(address.starts_with("http://localhost:" + std::to_string(svc.Service().Port()) +
                                      "/setup?token="))
          << address;
      // The same address for the life of the process.
      EXPECT_EQ(svc.Service().runtime().SetupAddress(), address) << k.what;
    }
  }
}

TEST(AccountFirstAdminTest, SetUpAddressCreatesTheAdministratorOnce) {
  TestService svc(in(Mode::kProduction));
  // Production without local accounts: nobody can make a local account by signing up.
  auto anon = svc.Client();
  EXPECT_EQ(Code(signUp(anon, "eve@example.test")), "local_users_not_allowed");

  std::string token = tokenOf(svc.Service().runtime().SetupAddress());
  ASSERT_FALSE(token.empty());
  struct Refusal {
    const char* what;
    Json body;
    std::string code;
  };
  const Refusal refusals[] = {
      {"no token", {{"name", "Ann"}, {"email", "ann@example.test"}, {"password", kPassword}},
       "setup_invalid"},
      {"changed token",
       {{"token", token.substr(0, token.size() - 1) + (token.back() == '0' ? "1" : "0")},
        {"name", "Ann"}, {"email", "ann@example.test"}, {"password", kPassword}},
       "setup_invalid"},
      {"expired token",
       {{"token", identity::NewSetupToken(*svc.Service().runtime().sealer,
                                          std::chrono::system_clock::now() -
                                              identity::kSetupTokenLife - std::chrono::seconds(1))},
        {"name", "Ann"}, {"email", "ann@example.test"}, {"password", kPassword}},
       "setup_invalid"},
      {"no password", {{"token", token}, {"name", "Ann"}, {"email", "ann@example.test"}},
       "user_password_required"},
      {"short password",
       {{"token", token}, {"name", "Ann"}, {"email", "ann@example.test"}, {"password", "abc"}},
       "user_password_too_short"},
  };
  // The page's check when it opens: a token that is wrong or expired is "invalid", the
  // printed one "ready", and checking uses nothing up.
  const std::pair<Json, std::string> checks[] = {
      {Json::object(), "invalid"},
      {{{"token", token + "0"}}, "invalid"},
      {{{"token", token}}, "ready"},
      {{{"token", token}}, "ready"},
  };
  for (const auto& [sent, state] : checks) {
    auto res = svc.Client().PostJSON(kSetup + "/check", sent, false);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.Json()["data"]["state"], state) << sent.dump();
  }

  for (const auto& r : refusals) {
    auto c = svc.Client();
    auto res = c.PostJSON(kSetup, r.body, false);
    EXPECT_EQ(Code(res), r.code) << r.what;
    EXPECT_FALSE(account(svc, "ann@example.test")) << r.what;
  }

  auto c = svc.Client();
  auto made = c.PostJSON(
      kSetup, {{"token", token}, {"name", "Ann"}, {"email", "ann@example.test"}, {"password", kPassword}},
      false);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.Json()["data"]["role"], "admin");
  EXPECT_EQ(roleOf(svc, "ann@example.test"), "admin");
  // Signed in as the new administrator.
  c.Get("/view/api/app/init");
  EXPECT_EQ(c.RequestWithCSRF("GET", kList).status, 200);
  // Spent: the address is gone and the token does nothing more.
  EXPECT_EQ(svc.Service().runtime().SetupAddress(), "");
  auto again = svc.Client().PostJSON(
      kSetup, {{"token", token}, {"name", "Eve"}, {"email", "eve@example.test"}, {"password", kPassword}},
      false);
  EXPECT_EQ(Code(again), "setup_done");
  EXPECT_FALSE(account(svc, "eve@example.test"));
  // Once used, the check says so before anything is filled in.
  auto used = svc.Client().PostJSON(kSetup + "/check", {{"token", token}}, false);
  EXPECT_EQ(used.Json()["data"]["state"], "done");
}

// ============================== sessions follow the account ==============================

TEST(AccountSessionTest, DeactivationEndsTheSessionAtItsNextRequest) {
  TestService svc(in(Mode::kDevelopment));
  addAccount(svc, "boss@example.test", "admin");
  addAccount(svc, "ed@example.test", "editor");
  auto boss = loggedIn(svc, "boss@example.test");
  auto ed = loggedIn(svc, "ed@example.test");
  ASSERT_EQ(ed.PostJSON("/view/api/workbook/create", {{"name", "before"}, {"description", "d"}}).status,
            200);

  const HttpClient kept = ed;
  auto off = update(boss, svc, "ed@example.test", {{"isActive", false}});
  ASSERT_EQ(off.status, 200) << off.body;
  auto refused = ed.PostJSON("/view/api/workbook/create", {{"name", "after"}, {"description", "d"}});
  EXPECT_EQ(refused.status, 401) << refused.body;
  EXPECT_TRUE(expired(refused, "zqv_session")) << "the cookie is cleared";
  // A copy of the cookie kept by the client is refused as well, and app-init shows nobody.
  for (const std::string& path : {"/view/api/workbook/list/my", "/view/api/user/lov"}) {
    EXPECT_EQ(statusOf(kept, path), 401) << path;
  }
  HttpClient look = kept;
  auto init = look.Get("/view/api/app/init");
  EXPECT_EQ(init.Json()["data"]["user"]["id"], "");
  EXPECT_TRUE(expired(init, "zqv_session")) << "app-init clears a session that admits nobody";
  // Back to active: the same session works again (it was never ended).
  ASSERT_EQ(update(boss, svc, "ed@example.test", {{"isActive", true}}).status, 200);
  EXPECT_EQ(statusOf(kept, "/view/api/workbook/list/my"), 200);
}

TEST(AccountSessionTest, RoleChangesApplyAtTheNextRequest) {
  TestService svc(in(Mode::kDevelopment));
  addAccount(svc, "boss@example.test", "admin");
  addAccount(svc, "second@example.test", "admin");
  auto boss = loggedIn(svc, "boss@example.test");
  auto second = loggedIn(svc, "second@example.test");
  ASSERT_EQ(second.RequestWithCSRF("GET", kList).status, 200);

  ASSERT_EQ(update(boss, svc, "second@example.test", {{"role", "viewer"}}).status, 200);
  auto demoted = second.RequestWithCSRF("GET", kList);
  EXPECT_EQ(demoted.status, 400);
  EXPECT_EQ(MessageText(demoted), "You do not have permission to access this functionality.");
  EXPECT_EQ(second.Get("/view/api/app/init").Json()["data"]["user"]["role"], "viewer");
  // The old cookie cannot make the account admin again.
  auto back = update(second, svc, "second@example.test", {{"role", "admin"}});
  EXPECT_EQ(back.status, 400);
  EXPECT_EQ(roleOf(svc, "second@example.test"), "viewer");
  // A viewer may not create workbooks; promoted to editor, the same session may.
  EXPECT_NE(second.PostJSON("/view/api/workbook/create", {{"name", "w"}, {"description", "d"}}).status,
            200);
  ASSERT_EQ(update(boss, svc, "second@example.test", {{"role", "editor"}}).status, 200);
  EXPECT_EQ(second.PostJSON("/view/api/workbook/create", {{"name", "w"}, {"description", "d"}}).status,
            200);
}

TEST(AccountSessionTest, LogOutEndsThatSessionOnly) {
  TestService svc(in(Mode::kDevelopment));
  addAccount(svc, "ed@example.test", "editor");
  auto first = loggedIn(svc, "ed@example.test");
  auto second = loggedIn(svc, "ed@example.test");
  HttpClient copy = first;  // what a thief kept of the cookie
  auto out = first.RequestWithCSRF("POST", "/view/api/logout");
  EXPECT_EQ(out.status, 200);
  EXPECT_TRUE(expired(out, "zqv_session"));
  EXPECT_EQ(statusOf(copy, "/view/api/workbook/list/my"), 401);
  HttpClient poster = copy;
  EXPECT_EQ(poster.PostJSON("/view/api/workbook/create", {{"name", "w"}, {"description", "d"}}).status,
            401);
  EXPECT_EQ(copy.Get("/view/api/app/init").Json()["data"]["user"]["id"], "");
  // The other session of the same account goes on.
  EXPECT_EQ(second.RequestWithCSRF("GET", "/view/api/workbook/list/my").status, 200);
}

TEST(AccountSessionTest, ADeletedAccountsSessionIsRefused) {
  TestService svc(in(Mode::kDevelopment));
  auto u = addAccount(svc, "ed@example.test", "editor");
  auto ed = loggedIn(svc, "ed@example.test");
  root(svc).Exec("DELETE FROM `user` WHERE `id` = ?", {u.Id});
  svc.Service().runtime().accounts->AccountsChanged();
  EXPECT_EQ(ed.RequestWithCSRF("GET", "/view/api/workbook/list/my").status, 401);
}

// A change made behind the instance's back (another instance, or the database itself) is
// seen once the instance's short memory lapses.
TEST(AccountSessionTest, ChangesElsewhereAreSeenWithinTheCacheTime) {
  TestServiceOptions o = in(Mode::kDevelopment);
  o.env["TESSARINE_ACCOUNT_CACHE_MS"] = "300";
  TestService svc(std::move(o));
  EXPECT_EQ(svc.Service().runtime().accounts->KeepFor(), std::chrono::milliseconds(300));
  addAccount(svc, "ed@example.test", "editor");
  auto ed = loggedIn(svc, "ed@example.test");
  ASSERT_EQ(ed.RequestWithCSRF("GET", "/view/api/workbook/list/my").status, 200);
  root(svc).Exec("UPDATE `user` SET `is_active` = ? WHERE `email` = ?", {false, "ed@example.test"});
  int status = 200;
  WaitFor(
      [&] {
        status = statusOf(ed, "/view/api/workbook/list/my");
        return status != 200;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(50));
  EXPECT_EQ(status, 401);
}

// A program composing the service may put its own account check behind the guards
// (StartupHooks::AccountCheckHook): here one that trusts the sealed session alone, so a
// session whose account was deactivated is still admitted.
TEST(AccountSessionTest, AHookedAccountCheckIsTheOneTheGuardsAsk) {
  struct SealedOnly final : identity::AccountCheck {
    core::SessionUser Current(db::Database&, const identity::Session& s) const override {
      ++asked;
      return s.User;
    }
    std::optional<core::SessionUser> Known(const identity::Session& s) const override {
      return s.User;
    }
    mutable std::atomic<int> asked{0};
  };
  SealedOnly* made = nullptr;
  TestServiceOptions o = in(Mode::kDevelopment);
  o.configure = [mode = o.configure, &made](core::Settings& s, app::StartupHooks& hooks) {
    mode(s, hooks);
    hooks.AccountCheckHook = [&made](const core::Settings&) {
      auto check = std::make_unique<SealedOnly>();
      made = check.get();
      return check;
    };
  };
  TestService svc(std::move(o));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(svc.Service().runtime().accounts.get(), made);
  addAccount(svc, "ed@example.test", "editor");
  auto ed = loggedIn(svc, "ed@example.test");
  root(svc).Exec("UPDATE `user` SET `is_active` = ? WHERE `email` = ?", {false, "ed@example.test"});
  int before = made->asked;
  EXPECT_EQ(ed.RequestWithCSRF("GET", "/view/api/workbook/list/my").status, 200);
  EXPECT_GT(made->asked, before);
}

TEST(AccountSessionTest, CacheSettingIsBounded) {
  struct Case {
    const char* value;
    int ms;
  };
  const Case cases[] = {{"", 2000}, {"0", 0}, {"750", 750}, {"60000", 5000}};
  for (const auto& k : cases) {
    core::Settings s;
    s.env.Set("TESSARINE_ACCOUNT_CACHE_MS", k.value);
    EXPECT_EQ(identity::AccountCacheSetting(s).count(), k.ms) << k.value;
  }
  // A value that is no whole number ends start-up with a line naming it.
  for (const char* bad : {"-1", "soon", "5s"}) {
    core::Settings s;
    s.env.Set("TESSARINE_ACCOUNT_CACHE_MS", bad);
    EXPECT_EXIT(identity::AccountCacheSetting(s), ::testing::ExitedWithCode(1),
                std::string("TESSARINE_ACCOUNT_CACHE_MS: \"") + bad + "\" is not a whole number")
        << bad;
  }
}

// ============================== creation paths ==============================

TEST(AccountCreateTest, AnAdminStoresTheRoleChosen) {
  for (Mode mode : {Mode::kDevelopment, Mode::kDesktop, Mode::kProduction}) {
    Workspace ws(in(mode));
    Actor admin = ws.NewUser("root", "admin");
    // Without local accounts, an admin makes accounts for Google sign-in: no password.
    std::string password = mode == Mode::kProduction ? "" : kPassword;
    for (const std::string role : {"viewer", "editor", "manager", "admin"}) {
      std::string email = role + "@" + name(mode) + ".test";
      auto res = admin.Post(kCreate, {{"name", role}, {"email", email}, {"password", password}, {"role", role}});
      ASSERT_EQ(res.status, 200) << name(mode) << " " << role << ": " << res.body;
      EXPECT_EQ(Data(res)["role"], role);
      auto stored = account(ws.svc(), email);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->Role, role);
      EXPECT_EQ(stored->CreatedById, admin.id()) << "the admin is recorded as creator";
    }
    auto odd = admin.Post(kCreate, {{"name", "x"}, {"email", "x@x.test"}, {"password", password}, {"role", "owner"}});
    EXPECT_EQ(Code(odd), "invalid_input") << name(mode);
  }
}

TEST(AccountCreateTest, OnlyAnAdminChoosesARole) {
  Workspace ws(in(Mode::kDevelopment));
  ws.NewUser("root", "admin");
  Actor ed = ws.NewUser("ed", "editor");
  auto res = ed.Post(kCreate, {{"name", "x"}, {"email", "x@x.test"}, {"password", kPassword}, {"role", "admin"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(MessageText(res), "You do not have permission to access this functionality.");
  EXPECT_FALSE(account(ws.svc(), "x@x.test"));
  // A lapsed or garbled session is no admin's: that request is a plain sign-up.
  HttpClient stale = ws.svc().Client();
  stale.Cookies()["zqv_session"] = "00:00";
  auto signed_up = signUp(stale, "y@x.test", kPassword, "admin");
  ASSERT_EQ(signed_up.status, 200) << signed_up.body;
  EXPECT_EQ(roleOf(ws.svc(), "y@x.test"), "editor");
}

// ============================== password rules ==============================

TEST(AccountPasswordTest, LengthRulesOnEveryPathThatSetsOne) {
  struct Case {
    std::string password;
    std::string code;  // "" accepted
  };
  const Case cases[] = {
      {"", "user_password_required"},
      {"ab", "user_password_too_short"},
      {"abcdef", "user_password_too_short"},
      {"abcdefg", ""},
      {" abcde ", ""},  // spaces count: not trimmed
      {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4", ""},  // 7 characters, 14 bytes
      {std::string(17, 'p'), ""},
      {"correct horse battery staple and a long passphrase", ""},  // 51 characters
      {std::string(72, 'p'), ""},  // bcrypt's whole input
      {std::string(73, 'p'), "user_password_too_long"},
      // 36 two-byte letters are 72 bytes; 37 are 74, though only 37 characters.
      {[] { std::string s; for (int i = 0; i < 36; ++i) s += "\xc3\xa4"; return s; }(), ""},
      {[] { std::string s; for (int i = 0; i < 37; ++i) s += "\xc3\xa4"; return s; }(),
       "user_password_too_long"},
  };
  for (Mode mode : {Mode::kDevelopment, Mode::kDesktop}) {
    Workspace ws(in(mode));
    Actor admin = ws.NewUser("root", "admin");
    int n = 0;
    for (const auto& k : cases) {
      for (bool byAdmin : {false, true}) {
        std::string email = "p" + std::to_string(n++) + "@x.test";
        HttpClient anon = ws.svc().Client();
        Json body = {{"name", "P"}, {"email", email}, {"password", k.password}};
        auto res = byAdmin ? admin.Post(kCreate, body) : anon.PostJSON(kCreate, body, false);
        std::string where = std::string(name(mode)) + (byAdmin ? " admin" : " self") + " \"" +
                            k.password + "\"";
        if (k.code.empty()) {
          EXPECT_EQ(res.status, 200) << where << res.body;
          HttpClient c = ws.svc().Client();
          EXPECT_EQ(c.PostJSON(kLogin, {{"email", email}, {"password", k.password}}, false).status, 200)
              << where;
        } else {
          EXPECT_EQ(Code(res), k.code) << where;
          EXPECT_FALSE(account(ws.svc(), email)) << where;
        }
      }
    }
  }
}

TEST(AccountPasswordTest, TheMessageNamesTheField) {
  TestService svc(in(Mode::kDevelopment));
  auto c = svc.Client();
  EXPECT_EQ(MessageText(signUp(c, "a@x.test", "ab")), "Password must be at least 7 characters");
  EXPECT_EQ(MessageText(signUp(c, "a@x.test", std::string(73, 'x'))),
            "Password must be at most 72 bytes (most accented letters and symbols count as 2 or more)");
}

// The desktop product with Google sign-in set up may hold accounts without a local password;
// without it, local accounts are the only way in and need one.
TEST(AccountPasswordTest, DesktopNeedsAPasswordUnlessGoogleIsSetUp) {
  TestService svc(in(Mode::kDesktop));
  auto c = svc.Client();
  EXPECT_EQ(Code(signUp(c, "a@x.test", "")), "user_password_required");
  svc.Settings().GoogleClientId.Set("client.apps.example");
  EXPECT_EQ(signUp(c, "a@x.test", "").status, 200);
}

// ============================== e-mail addresses ==============================

TEST(AccountEmailTest, UniqueAndFoundRegardlessOfCase) {
  TestService svc(in(Mode::kDevelopment));
  auto c = svc.Client();
  ASSERT_EQ(signUp(c, "user@example.test").status, 200);
  EXPECT_EQ(Code(signUp(c, "USER@Example.test")), "user_already_exists");
  for (const std::string typed : {"user@example.test", "User@example.test", "USER@EXAMPLE.TEST"}) {
    HttpClient b = svc.Client();
    auto res = b.PostJSON(kLogin, {{"email", typed}, {"password", kPassword}}, false);
    EXPECT_EQ(res.status, 200) << typed << res.body;
    EXPECT_EQ(res.Json()["data"]["email"], "user@example.test") << typed;
  }
}

// A database made before addresses were unique regardless of case may hold two that differ
// only by case (SQLite; MySQL's collation never allowed them): both stay, and each logs in by
// its exact spelling; any other spelling is ambiguous and refused.
TEST(AccountEmailTest, OldCaseDuplicatesKeepLoggingInByExactSpelling) {
  TestService svc(in(Mode::kDevelopment));
  if (svc.Service().runtime().db->Config().Type != "sqlite") GTEST_SKIP() << "SQLite only";
  addAccount(svc, "ann@example.test", "editor");
  addAccount(svc, "Ann@example.test", "viewer");
  struct Case {
    std::string typed;
    std::string role;  // "" refused
  };
  const Case cases[] = {
      {"ann@example.test", "editor"}, {"Ann@example.test", "viewer"}, {"ANN@example.test", ""}};
  for (const auto& k : cases) {
    HttpClient b = svc.Client();
    auto res = b.PostJSON(kLogin, {{"email", k.typed}, {"password", kPassword}}, false);
    if (k.role.empty()) {
      EXPECT_EQ(MessageText(res), "Invalid login") << k.typed;
    } else {
      EXPECT_EQ(res.Json()["data"]["role"], k.role) << k.typed << res.body;
    }
  }
  auto c = svc.Client();
  EXPECT_EQ(Code(signUp(c, "aNN@example.test")), "user_already_exists");
}

// ============================== the last active administrator ==============================

TEST(AccountLastAdminTest, TheOnlyActiveAdminCannotBeDeactivatedOrDemoted) {
  Workspace ws(in(Mode::kDevelopment));
  Actor boss = ws.NewUser("boss", "admin");
  ws.NewUser("gone", "admin");
  ASSERT_EQ(update(*boss.client, ws.svc(), "gone@example.test", {{"isActive", false}}).status, 200);
  struct Case {
    const char* what;
    Json changes;
  };
  const Case cases[] = {
      {"deactivate", {{"isActive", false}}},
      {"demote", {{"role", "manager"}}},
      {"both", {{"isActive", false}, {"role", "viewer"}}},
  };
  for (const auto& k : cases) {
    auto res = update(*boss.client, ws.svc(), "boss@example.test", k.changes);
    EXPECT_EQ(Code(res), "last_admin") << k.what;
  }
  EXPECT_EQ(roleOf(ws.svc(), "boss@example.test"), "admin");
  EXPECT_EQ(account(ws.svc(), "boss@example.test")->IsActive, true);
  // Unchanged or harmless updates still pass.
  EXPECT_EQ(update(*boss.client, ws.svc(), "boss@example.test", {{"role", "admin"}}).status, 200);

  // With a second active admin, one may step down; then the other is the last.
  ASSERT_EQ(update(*boss.client, ws.svc(), "gone@example.test", {{"isActive", true}}).status, 200);
  ASSERT_EQ(update(*boss.client, ws.svc(), "boss@example.test", {{"role", "editor"}}).status, 200);
  Actor gone{{account(ws.svc(), "gone@example.test")->Id, "gone", "admin", "gone@example.test"},
             std::make_unique<HttpClient>(ws.svc().Client())};
  SignIn(*gone.client, ws.svc(), gone.user);
  EXPECT_EQ(Code(update(*gone.client, ws.svc(), "gone@example.test", {{"isActive", false}})),
            "last_admin");
}

// ============================== the user list ==============================

TEST(AccountListTest, PagedSortedByNameWithAFilter) {
  Workspace ws(in(Mode::kDevelopment));
  Actor admin = ws.NewUser("zed", "admin");
  for (const std::string n : {"carol", "Bob", "alice", "dave", "Eve", "frank_x", "frankx"}) {
    ws.NewUser(n, "editor");
  }
  auto names = [](const JsonValue& data) {
    std::vector<std::string> out;
    for (const auto& u : data["users"]) out.push_back(u["name"]);
    return out;
  };
  auto all = Data(admin.Get(kList + "?limit=3"));
  EXPECT_EQ(all["total"], 8);
  EXPECT_EQ(names(all), (std::vector<std::string>{"alice", "Bob", "carol"}));
  auto next = Data(admin.Get(kList + "?limit=3&offset=3"));
  EXPECT_EQ(names(next), (std::vector<std::string>{"dave", "Eve", "frank_x"}));
  auto last = Data(admin.Get(kList + "?limit=3&offset=6"));
  EXPECT_EQ(names(last), (std::vector<std::string>{"frankx", "zed"}));
  auto user = Data(admin.Get(kList + "?q=EVE"))["users"][0];
  for (const char* key : {"id", "name", "email", "role", "isActive"}) EXPECT_TRUE(user.contains(key)) << key;
  EXPECT_FALSE(user.contains("password"));
  // The filter matches name or e-mail, "_" only itself.
  EXPECT_EQ(names(Data(admin.Get(kList + "?q=k_"))), (std::vector<std::string>{"frank_x"}));
  EXPECT_EQ(Data(admin.Get(kList + "?q=example.test"))["total"], 8);
  EXPECT_EQ(Code(admin.Get(kList + "?limit=0")), "invalid_input");
  EXPECT_EQ(Code(admin.Get(kList + "?offset=-1")), "invalid_input");
  // Other orders, either way, ties by id; a page of one order follows on from the one before.
  EXPECT_EQ(names(Data(admin.Get(kList + "?limit=3&sort=-name"))),
            (std::vector<std::string>{"zed", "frankx", "frank_x"}));
  EXPECT_EQ(names(Data(admin.Get(kList + "?limit=2&sort=role")))[0], "zed");  // admin < editor
  EXPECT_EQ(names(Data(admin.Get(kList + "?limit=1&sort=-role&q=zed"))), (std::vector<std::string>{"zed"}));
  auto byMail = names(Data(admin.Get(kList + "?sort=email")));
  auto byMailDown = names(Data(admin.Get(kList + "?sort=-email")));
  std::ranges::reverse(byMailDown);
  EXPECT_EQ(byMail, byMailDown);
  EXPECT_EQ(Data(admin.Get(kList + "?sort=created"))["total"], 8);
  EXPECT_EQ(Code(admin.Get(kList + "?sort=password")), "user_list_sort");
  EXPECT_EQ(Code(admin.Get(kList + "?sort=name;drop")), "user_list_sort");
  Actor ed = ws.NewUser("ed", "editor");
  EXPECT_EQ(ed.Get(kList).status, 400);
}

}  // namespace
}  // namespace tessarine::testing
