// Two-factor codes over HTTP: setting them up, the log-in's second step (each code once,
// recovery codes once, wrong codes throttled), turning them off, an installation that
// requires them, and an administrator's reset.
//
// Case groups: TwoFactorSetUp*, TwoFactorLogin*, TwoFactorAdmin*.
#include "domain/two_factor.hpp"

#include <gtest/gtest.h>
#include <liboath/oath.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "db/db.hpp"
#include "db/entity.hpp"
#include "db/user.hpp"
#include "domain/users.hpp"
#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"

namespace tessarine::testing {
namespace {

// Drives the two-factor endpoints as HTTP clients and checks both the replies and what is left in
// the database. A test typically inserts a local account with addLocal, signs in with loggedIn,
// and lets setUp run begin and confirm to get the raw secret, the recovery codes and the
// confirming time. Order matters throughout, because the server remembers which codes are spent:
// later steps use the code for confirmedAt + 30, since the one for confirmedAt is gone. Clients
// keep their session between calls, so checks of a fresh log-in start from a new client. Each test
// builds its own Workspace, so accounts and throttle counts do not carry over.
TESSARINE_SUITE_ON_BOTH_ENGINES(TwoFactorSetUpTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(TwoFactorLoginTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(TwoFactorAdminTest);

const std::string k2fa = "/view/api/user/2fa";
const std::string kLogin = "/view/api/user/login";
constexpr const char* kPassword = "pw-secret-1";

// Gives an empty string when the reply is a JSON object without a "code". A body that cannot be
// read that way yields the marker text, so the calling check fails with a readable value instead
// of an exception ending the test.
std::string codeOf(const HttpResponse& r) {
  try {
    return r.Json().value("code", "");
  } catch (...) {
    return "<not json>";
  }
}

// Writes the account straight to the database, so no sign-up route is involved. The returned user
// carries the Id that the reset test posts.
db::User addLocal(TestService& svc, const std::string& email, const std::string& role = "editor") {
  db::User u;
  u.Name = "N " + email;
  u.Email = email;
  u.Role = role;
  // The row holds the processed password while login() posts the plain kPassword; storing the
  // plain text here would make the two disagree at log-in.
  u.Password = domain::encryptPassword(kPassword);
  db::Insert(svc.Service().runtime().db->Root(), u);
  return u;
}

HttpResponse login(HttpClient& c, const std::string& email, const std::string& otp = "") {
  nlohmann::json body{{"email", email}, {"password", kPassword}};
  // The key is left out when there is no code, so the default call is a password-only log-in and
  // not one with an empty code.
  if (!otp.empty()) body["otp"] = otp;
  return c.PostJSON(kLogin, body, false);
}

// Works just for accounts that can enter on the password alone. Once codes are on or required, the
// log-in is refused and the expectation here fails.
HttpClient loggedIn(TestService& svc, const std::string& email) {
  HttpClient c = svc.Client();
  auto res = login(c, email);
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so cannot
  // be used in a function that returns one.
  EXPECT_EQ(res.status, 200) << res.body;
  return c;
}

// The raw secret of a Base32 key, as an authenticator app reads it.
std::string secretOf(const std::string& base32) {
  char* out = nullptr;
  size_t len = 0;
  // liboath has to be initialised before its other functions are called.
  EXPECT_EQ(oath_init(), OATH_OK);
  EXPECT_EQ(oath_base32_decode(base32.data(), base32.size(), &out, &len), OATH_OK) << base32;
  // Built from pointer and length because the raw secret is binary and may contain zero bytes,
  // which would cut a C string short.
  std::string s(out, len);
  // The decoder allocates the buffer and the caller owns it; the string above has already copied
  // the bytes.
  free(out);
  return s;
}

// Uses the program's own generator, so these tests check how codes are accepted and spent, not the
// arithmetic behind them. Times within the same 30-second period give the same code.
std::string codeAt(const std::string& secret, std::time_t t) { return domain::TotpCode(secret, t); }

// Codes set up for `c`'s account: returns the raw secret, the recovery codes, and the
// time of the code that confirmed them (its step counts as used).
struct CodesSetUp {
  std::string secret;
  std::vector<std::string> recovery;
  std::time_t confirmedAt = 0;
};
// Needs a client that already has a session, and an account whose codes are not on yet, since
// begin is refused once they are.
CodesSetUp setUp(HttpClient& c) {
  CodesSetUp s;
  auto begun = c.PostJSON(k2fa + "/begin", nlohmann::json::object());
  EXPECT_EQ(begun.status, 200) << begun.body;
  s.secret = secretOf(begun.Json()["data"]["secret"]);
  // The time is read once and handed back. A caller that read the clock again could land in the
  // next period and misjudge which code has been spent.
  s.confirmedAt = std::time(nullptr);
  auto confirmed = c.PostJSON(k2fa + "/confirm", {{"code", codeAt(s.secret, s.confirmedAt)}});
  EXPECT_EQ(confirmed.status, 200) << confirmed.body;
  nlohmann::json reply = confirmed.Json();
  for (const auto& r : reply["data"]["recoveryCodes"]) s.recovery.push_back(r);
  EXPECT_EQ(s.recovery.size(), 10u);
  return s;
}

// ============================== setting up ==============================

TEST(TwoFactorSetUpTest, BeginShowsTheKeyAndConfirmTurnsCodesOn) {
  Workspace ws;
  addLocal(ws.svc(), "ann@example.test");
  auto c = loggedIn(ws.svc(), "ann@example.test");
  EXPECT_EQ(c.RequestWithCSRF("GET", k2fa + "/status").Json()["data"]["state"], "off");

  auto begun = c.PostJSON(k2fa + "/begin", nlohmann::json::object());
  ASSERT_EQ(begun.status, 200) << begun.body;
  std::string key = begun.Json()["data"]["secret"];
  // Base32 carries 5 bits a character, so 32 characters hold 160 bits, or 20 bytes, with no
  // padding.
  EXPECT_EQ(key.size(), 32u) << "160 bits in Base32";
  EXPECT_EQ(begun.Json()["data"]["otpauthUri"],
            "otpauth://totp/Tessarine:ann@example.test?secret=" + key +
                "&issuer=Tessarine&algorithm=SHA1&digits=6&period=30");
  EXPECT_EQ(c.RequestWithCSRF("GET", k2fa + "/status").Json()["data"]["state"], "pending");
  std::string secret = secretOf(key);

  // A wrong code, a code of two steps ago, and no code leave the codes off.
  std::time_t now = std::time(nullptr);
  // 90 seconds is three full 30-second periods, so that code is well behind the current one; the
  // empty string stands for a code left blank.
  for (const std::string& bad : {std::string("000000"), codeAt(secret, now - 90), std::string()}) {
    // A generated code can happen to be 000000. It would then be the right answer, so that round
    // is skipped.
    if (bad == codeAt(secret, now)) continue;
    auto res = c.PostJSON(k2fa + "/confirm", {{"code", bad}});
    EXPECT_EQ(res.status, 400) << bad << ": " << res.body;
  }
  // Still pending after the refusals: wrong codes do not discard the key, and the same one can be
  // confirmed below.
  EXPECT_EQ(c.RequestWithCSRF("GET", k2fa + "/status").Json()["data"]["state"], "pending");

  // The clock is read again so that the code is current even if the refused attempts ran across a
  // period boundary.
  auto confirmed = c.PostJSON(k2fa + "/confirm", {{"code", codeAt(secret, std::time(nullptr))}});
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  auto codes = confirmed.Json()["data"]["recoveryCodes"];
  ASSERT_EQ(codes.size(), 10u);
  std::set<std::string> distinct;
  for (const auto& r : codes) distinct.insert(r.get<std::string>());
  // A set drops duplicates, so a size of 10 shows that no recovery code was given out twice.
  EXPECT_EQ(distinct.size(), 10u);
  EXPECT_EQ(c.RequestWithCSRF("GET", k2fa + "/status").Json()["data"]["state"], "on");
  // Starting again while codes are on is refused, so a session alone cannot swap the key for a new
  // one.
  EXPECT_EQ(codeOf(c.PostJSON(k2fa + "/begin", nlohmann::json::object())), "otp_already_on");

  // Neither the key nor a recovery code is stored as itself.
  auto row = ws.Rows("SELECT `secret`, `recovery_codes` FROM `user_otp`");
  // Stops the test here if the row is missing, as row[0] is read next.
  ASSERT_EQ(row.size(), 1u);
  for (const auto& col : row[0]) {
    EXPECT_EQ(col.find(key), std::string::npos);
    for (const auto& r : distinct) EXPECT_EQ(col.find(r), std::string::npos) << r;
  }
}

TEST(TwoFactorSetUpTest, OnlyASignedInPersonWithAPasswordSetsThemUp) {
  Workspace ws;
  Actor google = ws.NewUser("gina", "editor");  // no password: signs in through a provider
  EXPECT_EQ(codeOf(google.Post(k2fa + "/begin", nlohmann::json::object())), "otp_local_only");
  // The status route still answers such an account, and its "local" flag tells it apart from one
  // with a password.
  EXPECT_EQ(google.Get(k2fa + "/status").Json()["data"]["local"], false);

  auto anon = ws.svc().Client();
  EXPECT_EQ(anon.PostJSON(k2fa + "/begin", nlohmann::json::object(), false).status, 401);

  // A token cannot change them.
  addLocal(ws.svc(), "ann@example.test");
  auto c = loggedIn(ws.svc(), "ann@example.test");
  auto made = c.PostJSON("/view/api/user/token/create",
                         {{"name", "t"}, {"scope", "write"}, {"expiresInDays", 1}});
  ASSERT_EQ(made.status, 200) << made.body;
  HttpClient script = ws.svc().Client();
  script.DefaultHeader("Authorization",
                       "Bearer " + made.Json()["data"]["token"].get<std::string>());
  // The token belongs to ann and has write scope, yet it is refused where her session would be
  // accepted.
  EXPECT_EQ(codeOf(script.PostJSON(k2fa + "/begin", nlohmann::json::object(), false)),
            "token_needs_session");
  // None of the three refused attempts (provider account, no session, token) left a row behind.
  EXPECT_EQ(ws.Count("SELECT COUNT(*) FROM `user_otp`"), 0);
}

// ============================== the log-in's second step ==============================

TEST(TwoFactorLoginTest, PasswordThenOneCodeEachTime) {
  Workspace ws;
  addLocal(ws.svc(), "ann@example.test");
  auto owner = loggedIn(ws.svc(), "ann@example.test");
  CodesSetUp s = setUp(owner);

  // The password alone: asked for a code, no session.
  auto b = ws.svc().Client();
  auto first = login(b, "ann@example.test");
  EXPECT_EQ(codeOf(first), "otp_required") << first.body;
  // An empty value means the reply set no session cookie, so the password alone opens nothing.
  EXPECT_EQ(first.SetCookie("zqv_session"), "");
  // A wrong password is still "Invalid login", whatever the code.
  auto wrongPassword = b.PostJSON(
      kLogin, {{"email", "ann@example.test"}, {"password", "nope-nope"}, {"otp", "123456"}}, false);
  EXPECT_EQ(wrongPassword.Json()["message"], "Invalid login");

  struct Case {
    const char* what;
    std::string otp;
    bool signsIn;
  };
  // The code of the following period, sent early. It is accepted below, so the server allows for a
  // clock one step ahead.
  const std::string next = codeAt(s.secret, s.confirmedAt + 30);
  // The rows run in order against one account and depend on it: each "again" row fails because the
  // row that spent the code came before it.
  const Case cases[] = {
      {"the confirming code again", codeAt(s.secret, s.confirmedAt), false},
      {"a wrong code", next == "000000" ? "111111" : "000000", false},
      {"the next step's code", next, true},
      {"the same code again", next, false},
      {"a recovery code", s.recovery[0], true},
      {"the same recovery code again", s.recovery[0], false},
      {"another recovery code, typed in capitals", s.recovery[1], true},
  };
  for (const auto& k : cases) {
    // A new client for each row, so a session opened by an earlier row cannot make a refused
    // log-in look successful.
    auto c = ws.svc().Client();
    std::string otp = k.otp;
    // The upper-casing hangs on the word "capitals" in the label; rewording that label would send
    // the code unchanged.
    if (std::string_view(k.what).find("capitals") != std::string_view::npos) {
      // toupper is undefined for negative values, hence the cast to unsigned char first.
      for (char& ch : otp) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    auto res = login(c, "ann@example.test", otp);
    EXPECT_EQ(res.status, k.signsIn ? 200 : 400) << k.what << ": " << res.body;
    EXPECT_EQ(!res.SetCookie("zqv_session").empty(), k.signsIn) << k.what;
    if (!k.signsIn) {
      EXPECT_EQ(codeOf(res), "otp_invalid") << k.what;
    } else {
      // Having a cookie is not enough: the session has to work on a route that needs one.
      EXPECT_EQ(c.RequestWithCSRF("GET", k2fa + "/status").status, 200) << k.what;
    }
  }
}

TEST(TwoFactorLoginTest, WrongCodesCountInTheLogInThrottle) {
  TestServiceOptions o;
  o.env["TESSARINE_LOGIN_FREE_PER_ACCOUNT"] = "3";
  // Ten minutes, far longer than the test runs, so the wait cannot run out before the last log-in.
  o.env["TESSARINE_LOGIN_FIRST_WAIT_MS"] = "600000";
  Workspace ws(o);
  addLocal(ws.svc(), "ann@example.test");
  auto owner = loggedIn(ws.svc(), "ann@example.test");
  CodesSetUp s = setUp(owner);
  auto c = ws.svc().Client();
  // This code is never used before the final attempt, so its refusal there can come from the
  // throttle and not from reuse.
  std::string right = codeAt(s.secret, s.confirmedAt + 30);
  std::string wrong = right == "000000" ? "111111" : "000000";
  // Three free failures, then a fourth that starts the wait.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(codeOf(login(c, "ann@example.test", wrong)), "otp_invalid");
  // Now even the right code waits: the guesser is slowed down.
  EXPECT_EQ(codeOf(login(c, "ann@example.test", right)), "login_throttled");
}

TEST(TwoFactorLoginTest, TurningCodesOffNeedsACode) {
  Workspace ws;
  addLocal(ws.svc(), "ann@example.test");
  auto owner = loggedIn(ws.svc(), "ann@example.test");
  CodesSetUp s = setUp(owner);
  std::string next = codeAt(s.secret, s.confirmedAt + 30);
  EXPECT_EQ(
      codeOf(owner.PostJSON(k2fa + "/disable", {{"code", next == "000000" ? "111111" : "000000"}})),
      "otp_invalid");
  // A code of blanks alone is refused like a missing one.
  EXPECT_EQ(owner.PostJSON(k2fa + "/disable", {{"code", "  "}}).status, 400);
  // The confirming code is already spent, so turning codes off takes the next step's code.
  auto off = owner.PostJSON(k2fa + "/disable", {{"code", next}});
  ASSERT_EQ(off.status, 200) << off.body;
  auto c = ws.svc().Client();
  EXPECT_EQ(login(c, "ann@example.test").status, 200);
  // The code is spent as well by now, but the answer is otp_not_on: the state is reported ahead of
  // the code.
  EXPECT_EQ(codeOf(owner.PostJSON(k2fa + "/disable", {{"code", next}})), "otp_not_on");
}

// ============================== required codes and resets ==============================

TEST(TwoFactorAdminTest, WhereCodesAreRequiredSignInLeadsThroughSettingThemUp) {
  TestServiceOptions o;
  o.env["TESSARINE_REQUIRE_TWO_FACTOR"] = "true";
  Workspace ws(o);
  addLocal(ws.svc(), "ann@example.test");
  auto c = ws.svc().Client();
  // No session is given out here, so loggedIn and setUp cannot be used and the steps are written
  // out below.
  auto first = login(c, "ann@example.test");
  EXPECT_EQ(codeOf(first), "otp_setup_required") << first.body;
  EXPECT_EQ(first.SetCookie("zqv_session"), "");

  // The set-up steps take the password instead of a session; a wrong one sets up nothing.
  auto wrong = c.PostJSON(k2fa + "/begin",
                          {{"email", "ann@example.test"}, {"password", "nope-nope"}}, false);
  EXPECT_EQ(wrong.Json()["message"], "Invalid login");
  auto begun =
      c.PostJSON(k2fa + "/begin", {{"email", "ann@example.test"}, {"password", kPassword}}, false);
  ASSERT_EQ(begun.status, 200) << begun.body;
  std::string secret = secretOf(begun.Json()["data"]["secret"]);
  std::time_t now = std::time(nullptr);
  auto confirmed = c.PostJSON(
      k2fa + "/confirm",
      {{"email", "ann@example.test"}, {"password", kPassword}, {"code", codeAt(secret, now)}},
      false);
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  EXPECT_EQ(confirmed.Json()["data"]["recoveryCodes"].size(), 10u);
  EXPECT_EQ(confirmed.Json()["data"]["user"]["email"], "ann@example.test");
  // Confirming also finishes the log-in, so no further password step is needed.
  EXPECT_FALSE(confirmed.SetCookie("zqv_session").empty()) << "signed in";
  EXPECT_EQ(c.RequestWithCSRF("GET", k2fa + "/status").Json()["data"]["state"], "on");

  // From then on, the usual second step.
  auto again = ws.svc().Client();
  EXPECT_EQ(codeOf(login(again, "ann@example.test")), "otp_required");
  // The step of `now` was spent by the confirmation, so this log-in takes the one after it.
  EXPECT_EQ(login(again, "ann@example.test", codeAt(secret, now + 30)).status, 200);
}

TEST(TwoFactorAdminTest, AdministratorsRequireCodesForEveryLocalAccount) {
  Workspace ws;
  Actor boss = ws.NewUser("boss", "admin");
  Actor eve = ws.NewUser("eve", "editor");
  addLocal(ws.svc(), "ann@example.test");
  EXPECT_EQ(boss.Get(k2fa + "/policy").Json()["data"]["required"], false);
  EXPECT_EQ(eve.Post(k2fa + "/policy", {{"required", true}}).status, 400) << "administrators only";
  // The value must be a JSON boolean; a string is refused even from an administrator.
  EXPECT_EQ(boss.Post(k2fa + "/policy", {{"required", "yes"}}).status, 400);
  auto c = ws.svc().Client();
  // The password still suffices, so neither refused request switched the policy on.
  EXPECT_EQ(login(c, "ann@example.test").status, 200);

  auto on = boss.Post(k2fa + "/policy", {{"required", true}});
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_EQ(on.Json()["data"]["required"], true);
  // The requirement came from the policy call; this workspace was started without
  // TESSARINE_REQUIRE_TWO_FACTOR.
  EXPECT_EQ(on.Json()["data"]["requiredBySetting"], false);
  EXPECT_EQ(ws.Text("SELECT `updated_by_id` FROM `setting` WHERE `name` = 'require_two_factor'"),
            boss.id());
  auto refused = ws.svc().Client();
  // The policy takes effect at the next log-in, with no restart in between.
  EXPECT_EQ(codeOf(login(refused, "ann@example.test")), "otp_setup_required");

  ASSERT_EQ(boss.Post(k2fa + "/policy", {{"required", false}}).status, 200);
  auto again = ws.svc().Client();
  // ann never set codes up, so once the policy is lifted her password is enough again.
  EXPECT_EQ(login(again, "ann@example.test").status, 200);
}

TEST(TwoFactorAdminTest, AnAdministratorResetsAPersonsCodesAndThePersonIsTold) {
  Workspace ws;
  db::User ann = addLocal(ws.svc(), "ann@example.test");
  Actor boss = ws.NewUser("boss", "admin");
  Actor eve = ws.NewUser("eve", "editor");
  auto owner = loggedIn(ws.svc(), "ann@example.test");
  // The returned codes are dropped: a reset needs none from the administrator.
  setUp(owner);

  EXPECT_EQ(eve.Post(k2fa + "/reset", {{"id", ann.Id}}).status, 400) << "administrators only";
  EXPECT_EQ(boss.Post(k2fa + "/reset", {{"id", "no-such-account"}}).status, 400);
  auto reset = boss.Post(k2fa + "/reset", {{"id", ann.Id}});
  ASSERT_EQ(reset.status, 200) << reset.body;

  auto c = ws.svc().Client();
  // Logging in without a code succeeds, which shows the codes are off; the same reply carries the
  // notice.
  auto told = login(c, "ann@example.test");
  ASSERT_EQ(told.status, 200) << told.body;
  EXPECT_EQ(told.Json()["data"]["notice"],
            "An administrator turned off your two-factor codes: set them up again");
  auto later = login(c, "ann@example.test");
  ASSERT_EQ(later.status, 200);
  EXPECT_FALSE(later.Json()["data"].contains("notice")) << "told once";
}

}  // namespace
}  // namespace tessarine::testing
