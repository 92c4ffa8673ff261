// Identity over HTTP: the guards, Google sign-in with locally signed tokens, local accounts,
// account administration and look-up, the development routes and log-out.
//
// Case groups: Guard*, GoogleSignIn*, UserSignup*, UserLogin*, UserUpdate*, UserLookup*,
// UserDev*, IdentityLogout*.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "db/db.hpp"
#include "db/entity.hpp"
#include "db/user.hpp"
#include "domain/users.hpp"
#include "identity/session_cookie.hpp"
#include "identity/test_signer.hpp"
#include "support/engines.hpp"
#include "support/test_service.hpp"

namespace tessarine::testing {
namespace {

// Drives a whole service over HTTP and checks who gets in, as whom, and what reaches the user
// table. A test builds an IdentityService, puts rows straight into its database, sends requests
// through one or more HttpClients that keep their cookies between calls, then compares the reply
// with the row read back. Sessions come from SignIn, from a locally signed Google token or from a
// password login, and the guards judge them in a fixed order: session, then CSRF token, then role.
// Refusals are table-driven, and after the loop the database is checked for rows or versions that
// should not have changed.
TESSARINE_SUITE_ON_BOTH_ENGINES(GoogleSignInTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(IdentityLogoutTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(UserSignupTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(UserLoginTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(UserLookupTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(UserDevTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(UserUpdateTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(GuardTest);

using Json = nlohmann::json;
using identity::testing::KeySetOf;
using identity::testing::LocalKeySource;
using identity::testing::OtherRSAKey;
using identity::testing::SharedECKey;
using identity::testing::SharedRSAKey;

// Serves both as the service's configured client id and as the aud and azp claims of the test
// tokens. The two must agree, or the verifier refuses every token built by googleClaims.
constexpr const char* kClientId = "tessarine-test.apps.example";

// The service with its Google verifier reading a local key set ("r": RSA, "e": P-256) and a
// client id configured.
class IdentityService {
 public:
  // Keys are built before the service because members are initialised in declaration order, and
  // they are destroyed after it for the same reason. The key source is shared with the verifier,
  // so a test can still ask it through keys how often it was read.
  explicit IdentityService(TestServiceOptions options = {})
      : keys(std::make_shared<LocalKeySource>(
            KeySetOf({SharedRSAKey().JWK("r"), SharedECKey().JWK("e")}))),
        svc(std::make_unique<TestService>(std::move(options))) {
    svc->Service().runtime().google->SetKeySource(keys);
    svc->Settings().GoogleClientId.Set(kClientId);
  }

  TestService& operator*() { return *svc; }
  TestService* operator->() { return svc.get(); }
  // Gives tests direct access to the tables behind the service, so they can prepare and inspect
  // rows without passing through the HTTP checks.
  db::Handle DB() { return svc->Service().runtime().db->Root(); }

  std::shared_ptr<LocalKeySource> keys;
  std::unique_ptr<TestService> svc;
};

TestServiceOptions withSettings(bool production, bool localUsers) {
  TestServiceOptions o;
  // The two flags are captured by value because the hook runs when the service is built, after
  // this function and its parameters are gone.
  o.configure = [production, localUsers](core::Settings& s, app::StartupHooks&) {
    s.ProductionMode = production;
    s.LocalUsersAllowed = localUsers;
  };
  return o;
}

// A stored password for "pw-secret-1" (hashed once: cost 12 is slow on purpose).
const std::string& storedPassword() {
  // A function-local static is initialised on the first call and shared by later ones, so one slow
  // hash serves all the tests in the process. Tests that compare a stored password with this value
  // rely on getting the same text back, since a new bcrypt hash would carry a new salt.
  static const std::string stored = domain::encryptPassword("pw-secret-1");
  return stored;
}

// Every member has a default, so a test names just the ones it cares about, in declaration order
// as designated initialisers require. The password goes into the row as given, so it must already
// be in stored form, and iid is the Google subject.
struct Account {
  std::string name{};
  std::string email{};
  std::string role = "editor";
  bool active = true;
  std::optional<std::string> password{};
  std::optional<std::string> iid{};
};

// Writes the row directly, so none of the sign-up rules apply: no trimming, no duplicate check in
// the handler, no choice of role. An account without a name takes its e-mail as name. The returned
// copy carries the row's Id, which tests compare with later replies, and the row starts at version
// 1.
db::User addAccount(IdentityService& s, const Account& a) {
  db::User u;
  u.Name = a.name.empty() ? a.email : a.name;
  u.Email = a.email;
  u.Role = a.role;
  u.IsActive = a.active;
  u.Password = a.password;
  u.Iid = a.iid;
  db::Insert(s.DB(), u);
  return u;
}

// Reads the row afresh on each call, so results taken before and after a request are independent
// snapshots. The result is empty when no row has the e-mail; tests that dereference it directly
// count on the row being there.
std::optional<db::User> account(IdentityService& s, const std::string& email) {
  return db::First<db::User>(s.DB(), "WHERE `email` = ?", {email});
}

int64_t accountCount(IdentityService& s) {
  int64_t n = 0;
  s.DB().Query("SELECT COUNT(*) FROM `user`", {}, [&](const db::Row& r) { n = r.Int(0); });
  return n;
}

// The initialiser is positional: id, name, role, e-mail, then the two remaining members. The role
// comes before the e-mail, and since both are strings a swap would compile and make a session with
// a nonsense role.
core::SessionUser sessionOf(const db::User& u) {
  return {u.Id, u.Name, u.Role, u.Email, false, ""};
}

// ---- Google tokens ----

Json googleClaims(const std::string& email, const std::string& sub, const std::string& name = "") {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return {{"iss", "https://accounts.google.com"},
          {"azp", kClientId},
          {"aud", kClientId},
          {"sub", sub},
          {"email", email},
          {"email_verified", true},
          {"name", name.empty() ? email : name},
          {"iat", now},
          {"exp", now + 3600}};
}

// Signs with the RSA key that the service's key set publishes as "r", so the signature and key id
// are good and only the claims decide the outcome.
std::string token(const Json& claims) { return SharedRSAKey().Sign(claims, "r"); }

// The credential goes into the form body unescaped. That works because a signed token consists of
// base64url text and dots, none of which has a special meaning in a form.
HttpResponse postCredential(HttpClient& c, const std::string& credential) {
  return c.Request("POST", "/oauth2/redirect/google", "credential=" + credential,
                   {{"Content-Type", "application/x-www-form-urlencoded"}});
}

std::string code(const HttpResponse& r) {
  // Parsing with exceptions switched off turns a body that is not JSON into a discarded value,
  // which is not an object, so the result is an empty string rather than a throw. An expected code
  // of "" in the tables below therefore means that the reply has no code member.
  auto j = Json::parse(r.body, nullptr, false);
  return j.is_object() && j.contains("code") ? j["code"].get<std::string>() : "";
}
std::string message(const HttpResponse& r) {
  auto j = Json::parse(r.body, nullptr, false);
  return j.is_object() && j.contains("message") ? j["message"].get<std::string>() : "";
}

// ============================== guards ==============================

// Test routes behind each guard; each answers the role it found in the request's context.
void guardRoutes(app::Service& svc) {
  const api::Pipeline& p = *svc.runtime().pipeline;
  const identity::Guards& g = *svc.runtime().guards;
  // Reads the user from the request's context and not from a guard's argument, so a right answer
  // shows that the guard also stored the session there. If it had not, the role would read "none"
  // and match no expected role.
  auto role = [](const http::Request& req) {
    const core::SessionUser* u = core::SessionUserFromContext(req.ctx);
    return api::Result::Value(api::Json{{"role", u ? u->Role : "none"}});
  };
  svc.router().Route("/g", [&](http::Router& r) {
    // Every guard variant gets its own route so that one table can drive them all. The wrapping
    // lambdas copy role because they are called for later requests, long after this function's
    // locals are gone.
    r.Get("/admin", p.ToJSONResponse(g.APIWithAdminSession(role)));
    r.Post("/admin-json", p.ToJSONReqResponse(g.APIJSONWithAdminSession(
                              [role](http::Request& q, const api::Body&) { return role(q); })));
    r.Get("/manager", p.ToJSONResponse(g.APIWithRoleSession(role, "manager")));
    r.Get("/editor", p.ToJSONResponse(g.APIWithRoleSession(role, "editor")));
    r.Get("/session", p.ToJSONResponse(g.APIWithSession(
                          [role](http::Request& q, const core::SessionUser&) { return role(q); })));
    r.Post("/session-json", p.ToJSONReqResponse(g.APIJSONWithSession(
                                [role](http::Request& q, const api::Body&,
                                       const core::SessionUser&) { return role(q); })));
    r.Post("/wsession-json", p.ToJSONReqResponseW(g.APIWJSONWithSession(
                                 [role](http::Response&, http::Request& q, const api::Body&,
                                        const core::SessionUser& u) {
                                   // This variant receives the user as an argument as well as in
                                   // the context. The extra member tells whether both carry the
                                   // same role.
                                   auto res = role(q);
                                   (*res.value)["same"] = u.Role == (*res.value)["role"];
                                   return res;
                                 })));
  });
}

// One row of the expectations: json picks a POST with a JSON body over a plain GET, and admits
// lists the roles that get a 200. Any other role in kEveryRole must be refused by that route.
struct GuardRoute {
  const char* path;
  bool json;
  std::set<std::string> admits;
};

// Besides the four real roles it holds an empty one and "Admin". Both pass the guards that ask
// only for a session and fail those that ask for a role, which shows that role names are compared
// with regard to case.
const std::set<std::string> kEveryRole = {"viewer", "editor", "manager", "admin", "", "Admin"};

// Roles form a ladder: the "manager" guard also admits an admin, and the "editor" guard admits
// both of the higher ones. The last three entries copy kEveryRole, so this table must stay below
// it, as globals in one file are initialised in the order they are written.
const GuardRoute kGuardRoutes[] = {
    {"/g/admin", false, {"admin"}},
    {"/g/admin-json", true, {"admin"}},
    {"/g/manager", false, {"manager", "admin"}},
    {"/g/editor", false, {"editor", "manager", "admin"}},
    {"/g/session", false, kEveryRole},
    {"/g/session-json", true, kEveryRole},
    {"/g/wsession-json", true, kEveryRole},
};

// Sends the kind of request the route expects, with or without the CSRF header. The GET routes
// need the header too, which is why a plain Get serves as the case without it.
HttpResponse callGuarded(HttpClient& c, const GuardRoute& r, bool sendCSRF = true) {
  if (r.json) return c.PostJSON(r.path, Json::object(), sendCSRF);
  if (sendCSRF) return c.RequestWithCSRF("GET", r.path);
  return c.Get(r.path);
}

TEST(GuardTest, EachRoleAgainstEachGuard) {
  TestServiceOptions o;
  o.routes = guardRoutes;
  IdentityService s(std::move(o));
  int n = 0;
  for (const std::string& role : kEveryRole) {
    auto c = s->Client();
    // Numbered: a server database compares ids without case, and "admin" and "Admin" are
    // two accounts here.
    SignIn(c, *s, {"u" + std::to_string(n++) + "-" + role, "User", role, "u@example.com", false, ""});
    // With six roles and seven routes this makes 42 calls. One client per role is enough, since a
    // refusal for lack of permission leaves the session usable for the next route.
    for (const auto& r : kGuardRoutes) {
      auto res = callGuarded(c, r);
      std::string where = std::string(r.path) + " as \"" + role + "\"";
      if (r.admits.contains(role)) {
        EXPECT_EQ(res.status, 200) << where << ": " << res.body;
        EXPECT_EQ(res.Json()["data"]["role"], role) << where;
        if (std::string(r.path) == "/g/wsession-json") {
          EXPECT_EQ(res.Json()["data"]["same"], true);
        }
      } else {
        EXPECT_EQ(res.status, 400) << where;
        // The whole body is compared, so the test also holds that a permission refusal is a 400
        // without a code member, unlike the login and CSRF refusals.
        EXPECT_EQ(
            res.Json(),
            Json::parse(
                R"({"type":"e","message":"You do not have permission to access this functionality."})"))
            << where;
      }
    }
  }
}

// A session cookie value for `user` sealed by the service, issued `offset` from now.
std::string sealedAt(TestService& svc, const core::SessionUser& user, std::chrono::seconds offset) {
  // A negative offset gives a cookie that was issued in the past. The service itself seals it, so
  // its seal is good and only its age can be the reason for a refusal.
  return svc.Service().runtime().sealer->SealSession(user,
                                                     std::chrono::system_clock::now() + offset);
}

// The service decides a session's age from the sealed issue time: a cookie kept or copied
// past its Max-Age is asked to sign in again.
TEST(GuardTest, SessionsLapseAfterEightHoursWhateverTheClientKeeps) {
  IdentityService s;
  const core::SessionUser admin{"u1", "U", "admin", "u@x", false, ""};
  using std::chrono::seconds;
  struct Case {
    seconds offset;
    int status;
  };
  // The limit itself is already too old: a cookie aged exactly kSessionMaxAge gets 401. The case
  // just inside the limit keeps 60 seconds in hand, so the time the test itself takes cannot push
  // it over.
  const Case cases[] = {
      {seconds(0), 200},
      {-(identity::kSessionMaxAge - seconds(60)), 200},
      {-identity::kSessionMaxAge, 401},
      {-(identity::kSessionMaxAge + seconds(1)), 401},
      {-seconds(86400 * 365), 401},
  };
  for (const auto& k : cases) {
    auto c = s->Client();
    SignIn(c, *s, admin);
    // Replaces the fresh cookie that SignIn left in the client with one of the chosen age. It is
    // sealed here in the loop and not in the table, so earlier cases do not add to its age.
    c.Cookies()["zqv_session"] = sealedAt(*s, admin, k.offset);
    c.Get("/view/api/app/init");  // the CSRF token belongs to the session: this one's
    auto res = c.RequestWithCSRF("GET", "/view/api/user/lov/all");
    EXPECT_EQ(res.status, k.status) << k.offset.count();
    if (k.status == 401) {
      EXPECT_EQ(code(res), "login_required");
      // The app-init record shows no signed-in user either.
      auto init = c.Get("/view/api/app/init");
      // App-init answers 200 with or without a session, so the status says nothing here; the
      // user's e-mail being absent from the body shows that the old cookie was not honoured.
      EXPECT_EQ(init.status, 200);
      EXPECT_EQ(init.body.find("u@x"), std::string::npos) << init.body;
    }
  }
}

TEST(GuardTest, SessionThenCSRFThenRole) {
  TestServiceOptions o;
  o.routes = guardRoutes;
  IdentityService s(std::move(o));
  struct Case {
    const char* name;
    std::function<void(HttpClient&)> prepare;
    bool sendCSRF;
    int status;
    std::string code;
  };
  auto signedIn = [&](const std::string& role) {
    // The role is copied into the inner lambda because the parameter refers to a temporary string
    // built from the literal, which is gone by the time the table's function is called. The
    // service is captured by reference, as it outlives the table.
    return [&s, role](HttpClient& c) { SignIn(c, *s, {"u1", "U", role, "u@x", false, ""}); };
  };
  // The pairs of faults prove the order of the checks. Neither cookie nor header gives 401, so the
  // session is judged before the CSRF token; a viewer without the header gets 403 and not the 400
  // for a low role, so the token is judged before the role. The other cases break one thing at a
  // time, and a damaged, expired or undated cookie is treated just like a missing one.
  const Case cases[] = {
      {"no cookie", [](HttpClient& c) { c.Get("/view/api/app/init"); }, true, 401,
       "login_required"},
      {"no cookie, no CSRF header", [](HttpClient&) {}, false, 401, "login_required"},
      {"tampered cookie",
       [&](HttpClient& c) {
         signedIn("admin")(c);
         std::string& v = c.Cookies()["zqv_session"];
         // Picks a replacement that is sure to differ from the last character: '0' becomes '1' and
         // anything else becomes '0'. Writing one fixed character would leave the cookie intact
         // whenever it already ended in it.
         v.back() = v.back() == '0' ? '1' : '0';
       },
       true, 401, "login_required"},
      {"cookie without a separator",
       [&](HttpClient& c) {
         signedIn("admin")(c);
         c.Cookies()["zqv_session"] = "00ff";
       },
       true, 401, "login_required"},
      {"cookie issued 8 hours ago",
       [&](HttpClient& c) {
         signedIn("admin")(c);
         c.Cookies()["zqv_session"] =
             sealedAt(*s, {"u1", "U", "admin", "u@x", false, ""}, -identity::kSessionMaxAge);
       },
       true, 401, "login_required"},
      {"cookie without its issue time",
       [&](HttpClient& c) {
         signedIn("admin")(c);
         // Encrypted by the service's own sealer, so it can be opened and read, yet it is refused:
         // without an issue time the age of the session cannot be decided.
         c.Cookies()["zqv_session"] = s->Service().runtime().sealer->encrypt(
             R"({"id":"u1","name":"U","role":"admin","email":"u@x"})");
       },
       true, 401, "login_required"},
      {"no CSRF header", signedIn("admin"), false, 403, "csrf_error"},
      {"wrong CSRF header",
       [&](HttpClient& c) {
         signedIn("admin")(c);
         // Sets up half of the mismatch. The other half is the header of 64 times 'b' sent in the
         // loop below, so both values have the same length and differ only in content.
         c.Cookies()["csrf_token"] = std::string(64, 'a');
       },
       false, 403, "csrf_error"},
      {"low role and no CSRF header", signedIn("viewer"), false, 403, "csrf_error"},
  };
  for (const auto& r : kGuardRoutes) {
    for (const auto& k : cases) {
      auto c = s->Client();
      k.prepare(c);
      HttpResponse res;
      // This branch is chosen by the case's name, so the text must stay the same as in the table.
      // If they drifted apart, the case would go through callGuarded without a header, get the
      // same 403 and no longer test a mismatch.
      if (std::string(k.name) == "wrong CSRF header") {
        // The header names another token than the cookie.
        if (r.json) {
          res = c.Request(
              "POST", r.path, "{}",
              {{"Content-Type", "application/json"}, {"X-CSRF-TOKEN", std::string(64, 'b')}});
        } else {
          res = c.Get(r.path, {{"X-CSRF-TOKEN", std::string(64, 'b')}});
        }
      } else {
        res = callGuarded(c, r, k.sendCSRF);
      }
      EXPECT_EQ(res.status, k.status) << r.path << ": " << k.name;
      EXPECT_EQ(code(res), k.code) << r.path << ": " << k.name;
    }
  }
}

// ============================== Google sign-in ==============================

TEST(GoogleSignInTest, FirstPersonBecomesAdminTheNextEditor) {
  IdentityService s;
  auto c = s->Client();
  // The database is empty, so this sign-in creates the first account and with it the
  // administrator. The second person below finds an admin in place and becomes an editor.
  auto first = postCredential(c, token(googleClaims("ann@example.com", "g-ann", "Ann")));
  ASSERT_EQ(first.status, 200) << first.body;
  Json data = first.Json()["data"];
  EXPECT_EQ(data["role"], "admin");
  EXPECT_EQ(data["name"], "Ann");
  EXPECT_EQ(data["email"], "ann@example.com");
  // Exactly id, name, role and email are returned; a further member in the reply would fail here.
  EXPECT_EQ(data.size(), 4u);
  EXPECT_NE(first.SetCookie("zqv_session"), "");
  EXPECT_NE(first.SetCookie("csrf_token"), "");

  auto row = account(s, "ann@example.com");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(data["id"], row->Id);
  EXPECT_EQ(row->Iid, "g-ann");
  // The login date is set although the version is still 1: the account is inserted with its stamp
  // in one step, not inserted and then updated. The row names itself as creator and updater
  // because no one else was signed in.
  EXPECT_EQ(row->Version, 1u);
  EXPECT_EQ(row->CreatedById, row->Id);
  EXPECT_EQ(row->UpdatedById, row->Id);
  EXPECT_TRUE(row->LastLoginDate.has_value());
  EXPECT_FALSE(row->Password.has_value());

  // The session works on a guarded route.
  EXPECT_EQ(c.RequestWithCSRF("GET", "/view/api/user/lov/all").status, 200);

  auto other = s->Client();
  auto second = postCredential(other, token(googleClaims("bob@example.com", "g-bob")));
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.Json()["data"]["role"], "editor");
  EXPECT_EQ(account(s, "bob@example.com")->Role, "editor");
}

TEST(GoogleSignInTest, ES256TokensSignInToo) {
  IdentityService s;
  auto c = s->Client();
  // The key id "e" leads the verifier to the P-256 key in the set, so the algorithm can differ
  // from one token to the next.
  auto res = postCredential(c, SharedECKey().Sign(googleClaims("eve@example.com", "g-eve"), "e"));
  EXPECT_EQ(res.status, 200) << res.body;
}

TEST(GoogleSignInTest, ReturningUserGetsStampNotNewAccount) {
  IdentityService s;
  auto c = s->Client();
  ASSERT_EQ(postCredential(c, token(googleClaims("ann@example.com", "g-ann"))).status, 200);
  auto before = account(s, "ann@example.com");
  auto again = postCredential(c, token(googleClaims("ann@example.com", "g-ann", "Ann Other")));
  ASSERT_EQ(again.status, 200);
  // The session and the reply take the name from the token, while the row keeps the name it was
  // created with. The sign-in still writes the row once, to stamp the login, which raises the
  // version by one.
  EXPECT_EQ(again.Json()["data"]["name"], "Ann Other");  // the token's name, not the row's
  auto after = account(s, "ann@example.com");
  EXPECT_EQ(after->Id, before->Id);
  EXPECT_EQ(after->Version, before->Version + 1);
  EXPECT_EQ(after->Name, before->Name);
  EXPECT_EQ(accountCount(s), 1);
}

TEST(GoogleSignInTest, InactiveAccountIsRefused) {
  IdentityService s;
  // The account is an admin, so neither the role nor a valid token helps once it is inactive. The
  // version staying at 1 shows that the refusal comes before the login stamp is written.
  addAccount(s, {.email = "ann@example.com", .role = "admin", .active = false});
  auto c = s->Client();
  auto res = postCredential(c, token(googleClaims("ann@example.com", "g-ann")));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(code(res), "inactive_account");
  EXPECT_EQ(message(res), "This account is no longer active");
  EXPECT_EQ(res.SetCookie("zqv_session"), "");
  EXPECT_EQ(account(s, "ann@example.com")->Version, 1u);
}

TEST(GoogleSignInTest, SubjectIsLinkedOnceAndNeverReplaced) {
  IdentityService s;
  // Starts as a password account without a subject. The first Google sign-in finds it by e-mail
  // and fills in the subject, keeping the id and the password, so both ways of signing in lead to
  // one account.
  db::User local = addAccount(s, {.email = "ann@example.com", .password = storedPassword()});
  auto c = s->Client();
  ASSERT_EQ(postCredential(c, token(googleClaims("ann@example.com", "g-first"))).status, 200);
  auto linked = account(s, "ann@example.com");
  EXPECT_EQ(linked->Id, local.Id);
  EXPECT_EQ(linked->Iid, "g-first");
  EXPECT_EQ(linked->Password, storedPassword());
  // The update is stamped as made by the account itself.
  EXPECT_EQ(linked->UpdatedById, local.Id);

  // A different subject with the same e-mail still signs in, since the e-mail finds the account,
  // but the subject linked first stays in the row.
  ASSERT_EQ(postCredential(c, token(googleClaims("ann@example.com", "g-second"))).status, 200);
  EXPECT_EQ(account(s, "ann@example.com")->Iid, "g-first");
}

TEST(GoogleSignInTest, SubjectOfAnotherAccountIsRefused) {
  IdentityService s;
  addAccount(s, {.email = "ann@example.com", .iid = "g-ann"});
  auto c = s->Client();
  // The e-mail belongs to no account, but the subject is already Ann's. The service neither signs
  // the caller in as Ann nor creates a second account with her subject.
  auto res = postCredential(c, token(googleClaims("bob@example.com", "g-ann")));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(code(res), "user_already_exists");
  EXPECT_EQ(message(res), "User already exists");
  EXPECT_EQ(res.SetCookie("zqv_session"), "");
  EXPECT_FALSE(account(s, "bob@example.com").has_value());
}

TEST(GoogleSignInTest, RefusedCredentialsSetNoCookieAndWriteNothing) {
  IdentityService s;
  auto base = googleClaims("ann@example.com", "g-ann");
  // Copies the good claims, changes one and signs the result anew, so the signature is right and
  // the changed claim alone must cause the refusal. The next helper does the same for a claim that
  // is left out.
  auto with = [&](const char* key, Json v) {
    auto c = base;
    c[key] = std::move(v);
    return token(c);
  };
  auto without = [&](const char* key) {
    auto c = base;
    c.erase(key);
    return token(c);
  };
  std::string good = token(base);
  // Keeps the header and claims of a good token up to and including the last dot, and appends a
  // signature made by another key over other data. The token is well formed and names a published
  // key, so only checking the signature itself can refuse it.
  std::string badSignature = good.substr(0, good.rfind('.') + 1) +
                             identity::Base64URLEncode(OtherRSAKey().RawSignature("x"));
  struct Case {
    const char* name;
    std::string body;
  };
  // The expired token ends at now + 3600 - 7200, an hour ago. Two cases tell the key checks apart:
  // one names a key id that is not in the set, the other names "r" but is signed by a different
  // key. The e-mail must be verified by a JSON true; the text "true" is not enough.
  const Case cases[] = {
      {"expired", "credential=" + with("exp", base["exp"].get<int64_t>() - 7200)},
      {"another audience", "credential=" + with("aud", "someone-else.apps.example")},
      {"another issuer", "credential=" + with("iss", "https://issuer.example.com")},
      {"unknown key", "credential=" + OtherRSAKey().Sign(base, "not-published")},
      {"signed by another key", "credential=" + OtherRSAKey().Sign(base, "r")},
      {"bad signature", "credential=" + badSignature},
      {"unverified e-mail", "credential=" + with("email_verified", false)},
      {"e-mail verification as text", "credential=" + with("email_verified", "true")},
      {"no e-mail", "credential=" + without("email")},
      {"no name", "credential=" + without("name")},
      {"no subject", "credential=" + without("sub")},
      {"empty credential", "credential="},
      {"no credential field", "other=1"},
      {"not a token", "credential=abc.def.ghi"},
  };
  for (const auto& k : cases) {
    auto c = s->Client();
    auto res = c.Request("POST", "/oauth2/redirect/google", k.body,
                         {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(res.status, 400) << k.name;
    // All the cases share one reply, so the caller is not told which check failed.
    EXPECT_EQ(
        res.Json(),
        Json::parse(R"({"type":"e","code":"invalid_oauth_token","message":"Invalid OAuth Token"})"))
        << k.name;
    EXPECT_EQ(res.SetCookie("zqv_session"), "") << k.name;
  }
  // The table starts empty, so a zero here shows that no case created an account before it was
  // refused.
  EXPECT_EQ(accountCount(s), 0);
}

TEST(GoogleSignInTest, NoClientIdRefusesEveryCredential) {
  IdentityService s;
  s->Settings().GoogleClientId.Set("");
  auto c = s->Client();
  auto res = postCredential(c, token(googleClaims("ann@example.com", "g-ann")));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(code(res), "invalid_oauth_token");
  // The refusal comes before the verifier asks for keys at all: without a client id there is no
  // audience that a token could match.
  EXPECT_EQ(s.keys->Fetches(), 0);
}

TEST(GoogleSignInTest, CredentialMayComeInTheQuery) {
  IdentityService s;
  auto c = s->Client();
  // The request has no body, so the credential can only have been read from the query string.
  auto res = c.Request("POST", "/oauth2/redirect/google?credential=" +
                                   token(googleClaims("ann@example.com", "g-ann")));
  EXPECT_EQ(res.status, 200) << res.body;
}

// Promotion belongs to the creation of an account, and only while no account holds the admin
// role at all: a deactivated admin still counts, and a returning user is never promoted.
TEST(GoogleSignInTest, WithLocalAccountsAReturningUserIsNeverPromoted) {
  IdentityService s(withSettings(/*production=*/true, /*localUsers=*/true));
  // No admin exists at this point, so a new account would be made admin. Ann's row is already
  // there, though, and signing in leaves her a viewer both in the session and in the table.
  addAccount(s, {.email = "ann@example.com", .role = "viewer"});
  auto c = s->Client();
  auto res = postCredential(c, token(googleClaims("ann@example.com", "g-ann")));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["role"], "viewer");
  EXPECT_EQ(account(s, "ann@example.com")->Role, "viewer");
  EXPECT_EQ(c.RequestWithCSRF("GET", "/view/api/user/lov/all").status, 400);  // not an admin

  // Repeats the sign-in with an inactive admin in the table. A fresh client is used so that the
  // role comes from this sign-in and not from the earlier session.
  addAccount(s, {.email = "old-admin@example.com", .role = "admin", .active = false});
  auto other = s->Client();
  auto again = postCredential(other, token(googleClaims("ann@example.com", "g-ann")));
  EXPECT_EQ(again.Json()["data"]["role"], "viewer");
  EXPECT_EQ(account(s, "ann@example.com")->Role, "viewer");
}

TEST(GoogleSignInTest, ADeactivatedAdminStillCountsForTheFirstAccount) {
  IdentityService s;
  addAccount(s, {.email = "old-admin@example.com", .role = "admin", .active = false});
  auto c = s->Client();
  auto res = postCredential(c, token(googleClaims("new@example.com", "g-new")));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["role"], "editor");
  EXPECT_EQ(account(s, "new@example.com")->Role, "editor");
}

TEST(GoogleSignInTest, WithoutLocalAccountsAReturningUserKeepsTheRole) {
  IdentityService s;
  addAccount(s, {.email = "ann@example.com", .role = "viewer"});
  auto c = s->Client();
  auto res = postCredential(c, token(googleClaims("ann@example.com", "g-ann")));
  EXPECT_EQ(res.Json()["data"]["role"], "viewer");
}

// ============================== local accounts ==============================

TEST(UserSignupTest, MakesAnEditorThatRecordsItselfAndHidesThePassword) {
  IdentityService s;
  // The installation has its administrator: a sign-up makes an editor, whatever it asks.
  addAccount(s, {.email = "root@example.com", .role = "admin"});
  auto c = s->Client();
  // The role sent in the body has no effect. The final false sends no CSRF header, as sign-up
  // works without a session.
  auto res = c.PostJSON("/view/api/user/create",
                        {{"name", "Ann"},
                         {"email", "ann@example.com"},
                         {"password", "pw-secret-1"},
                         {"role", "admin"}},
                        false);
  ASSERT_EQ(res.status, 200) << res.body;
  // Member order is part of the reply: read it as sent.
  auto u = nlohmann::ordered_json::parse(res.body)["data"];
  EXPECT_EQ(u["role"], "editor");
  EXPECT_EQ(u["version"], 1);
  EXPECT_EQ(u["createdBy"], u["id"]);
  EXPECT_EQ(u["updatedBy"], u["id"]);
  EXPECT_EQ(u["isActive"], true);
  // Signing up is not logging in: the login date stays null, and no session cookie is set either.
  EXPECT_TRUE(u["lastLoginDate"].is_null());
  std::vector<std::string> keys;
  for (auto& [k, v] : u.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "version", "createdDate", "createdBy",
                                            "updatedDate", "updatedBy", "name", "email", "isActive",
                                            "role", "lastLoginDate"}));
  EXPECT_EQ(res.SetCookie("zqv_session"), "");

  auto row = account(s, "ann@example.com");
  ASSERT_TRUE(row && row->Password);
  // A bcrypt hash is 60 characters long and is stored as base64: 60 / 3 * 4 = 80 characters,
  // without padding. The prefix checked below means bcrypt variant 2a with cost 12.
  EXPECT_EQ(row->Password->size(), 80u);
  auto hash = domain::Base64Decode(*row->Password);
  ASSERT_TRUE(hash.has_value());
  EXPECT_TRUE(hash->starts_with("$2a$12$")) << *hash;
  EXPECT_EQ(hash->size(), 60u);
}

TEST(UserSignupTest, RefusalsWriteNothing) {
  IdentityService s;
  addAccount(s, {.email = "taken@example.com"});
  struct Case {
    const char* name;
    Json body;
    std::string code, message;
  };
  // Each body has one thing wrong. A missing, null, empty or blank value counts as required, while
  // a value of another type, with a control character inside, or too long is invalid. The lengths
  // sit one past the limit: a name of 101, an e-mail of 97 + 4 = 101 and a password of 73 bytes,
  // because bcrypt takes in no more than 72. Strings holding a NUL are built with an explicit
  // length, as a plain literal would be cut off at it.
  const Case cases[] = {
      {"no name member",
       {{"email", "a@x"}, {"password", "pw-secret-1"}},
       "user_name_required",
       "User name required"},
      {"null name",
       {{"name", nullptr}, {"email", "a@x"}, {"password", "pw-secret-1"}},
       "user_name_required",
       "User name required"},
      {"name not text",
       {{"name", 5}, {"email", "a@x"}, {"password", "pw-secret-1"}},
       "invalid_input",
       "Invalid input (name)"},
      {"no email member",
       {{"name", "A"}, {"password", "pw-secret-1"}},
       "user_email_required",
       "User email required"},
      {"email not text",
       {{"name", "A"}, {"email", Json::array()}, {"password", "pw-secret-1"}},
       "invalid_input",
       "Invalid input (email)"},
      {"blank name",
       {{"name", " \t "}, {"email", "a@x"}, {"password", "pw-secret-1"}},
       "user_name_required",
       "User name required"},
      {"blank email",
       {{"name", "A"}, {"email", "   "}, {"password", "pw-secret-1"}},
       "user_email_required",
       "User email required"},
      {"NUL in name",
       {{"name", std::string("A\0B", 3)}, {"email", "a@x"}, {"password", "pw-secret-1"}},
       "invalid_input",
       "Invalid input (name)"},
      {"line end inside name",
       {{"name", "A\nB"}, {"email", "a@x"}, {"password", "pw-secret-1"}},
       "invalid_input",
       "Invalid input (name)"},
      {"C1 control in name",
       {{"name", "A\u0085"}, {"email", "a@x"}, {"password", "pw-secret-1"}},
       "invalid_input",
       "Invalid input (name)"},
      {"NUL in email",
       {{"name", "A"}, {"email", std::string("a@x\0.evil", 10)}, {"password", "pw-secret-1"}},
       "invalid_input",
       "Invalid input (email)"},
      {"escape in email",
       {{"name", "A"}, {"email", "a\x1b@x"}, {"password", "pw-secret-1"}},
       "invalid_input",
       "Invalid input (email)"},
      {"name of 101",
       {{"name", std::string(101, 'n')}, {"email", "a@x"}, {"password", "pw-secret-1"}},
       "invalid_input",
       "Invalid input (name)"},
      {"email of 101",
       {{"name", "A"}, {"email", std::string(97, 'e') + "@x.y"}, {"password", "pw-secret-1"}},
       "invalid_input",
       "Invalid input (email)"},
      {"taken e-mail with blanks around",
       {{"name", "A"}, {"email", "  taken@example.com "}, {"password", "pw-secret-1"}},
       "user_already_exists",
       "User already exists"},
      {"password not text",
       {{"name", "A"}, {"email", "a@x"}, {"password", true}},
       "invalid_input",
       "Invalid input (password)"},
      {"empty name",
       {{"name", ""}, {"email", "a@x"}, {"password", "pw-secret-1"}},
       "user_name_required",
       "User name required"},
      {"empty email",
       {{"name", "A"}, {"email", ""}, {"password", "pw-secret-1"}},
       "user_email_required",
       "User email required"},
      {"empty password",
       {{"name", "A"}, {"email", "a@x"}, {"password", ""}},
       "user_password_required",
       "User password required"},
      {"no password",
       {{"name", "A"}, {"email", "a@x"}},
       "user_password_required",
       "User password required"},
      {"password over 72 bytes",
       {{"name", "A"}, {"email", "a@x"}, {"password", std::string(73, 'p')}},
       "user_password_too_long",
       "Password must be at most 72 bytes (most accented letters and symbols count as 2 or more)"},
      {"taken e-mail",
       {{"name", "A"}, {"email", "taken@example.com"}, {"password", "pw-secret-1"}},
       "user_already_exists",
       "User already exists"},
  };
  for (const auto& k : cases) {
    auto c = s->Client();
    auto res = c.PostJSON("/view/api/user/create", k.body, false);
    EXPECT_EQ(res.status, 400) << k.name;
    EXPECT_EQ(code(res), k.code) << k.name;
    EXPECT_EQ(message(res), k.message) << k.name;
  }
  // The one row is the account added at the start, so none of the refused sign-ups was stored.
  EXPECT_EQ(accountCount(s), 1);
}

TEST(UserSignupTest, ProductionWithoutLocalAccountsRefusesPasswords) {
  // With local users switched off, the rule on passwords turns round: one that is given is
  // refused, and leaving it empty is accepted, although the same empty password is refused under
  // the default settings in RefusalsWriteNothing.
  IdentityService s(withSettings(/*production=*/true, /*localUsers=*/false));
  auto c = s->Client();
  auto refused = c.PostJSON("/view/api/user/create",
                            {{"name", "A"}, {"email", "a@x"}, {"password", "pw-secret-1"}}, false);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(code(refused), "local_users_not_allowed");
  EXPECT_EQ(message(refused), "Local users are not allowed");
  // Without a password the account is made (for a later Google sign-in).
  auto made = c.PostJSON("/view/api/user/create",
                         {{"name", "A"}, {"email", "a@x"}, {"password", ""}}, false);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_FALSE(account(s, "a@x")->Password.has_value());
}

TEST(UserSignupTest, WithLocalAccountsTheFirstSignUpAdministers) {
  IdentityService s(withSettings(/*production=*/true, /*localUsers=*/true));
  auto c = s->Client();
  // A local sign-up follows the same rule as a Google one: the first account in an empty table
  // gets the admin role and the next one is an editor.
  auto first = c.PostJSON("/view/api/user/create",
                          {{"name", "A"}, {"email", "a@x"}, {"password", "pw-secret-1"}}, false);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.Json()["data"]["role"], "admin");
  auto second = c.PostJSON("/view/api/user/create",
                           {{"name", "B"}, {"email", "b@x"}, {"password", "pw-secret-2"}}, false);
  EXPECT_EQ(second.Json()["data"]["role"], "editor");
}

TEST(UserSignupTest, WithLocalAccountsADeactivatedAdminStillCounts) {
  IdentityService s(withSettings(/*production=*/true, /*localUsers=*/true));
  // Without this row the sign-up below would be the first account and become admin. Being inactive
  // does not take the row out of the count.
  addAccount(s, {.email = "old-admin@example.com", .role = "admin", .active = false});
  auto c = s->Client();
  auto res = c.PostJSON("/view/api/user/create",
                        {{"name", "V"}, {"email", "v@x"}, {"password", "pw-secret-1"}}, false);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["role"], "editor");
}

// Names and e-mail addresses are stored trimmed, and a sign-in with blanks around the e-mail
// finds the account.
TEST(UserSignupTest, NameAndEmailAreTrimmedAndSignInTrimsToo) {
  IdentityService s;
  auto c = s->Client();
  std::string longest(100, 'n');
  // The name is sent with 103 characters, 100 letters and three blanks, so it passes only if
  // trimming comes before the length check. The line end after the e-mail is trimmed away too,
  // whereas one inside a name is refused.
  auto res = c.PostJSON("/view/api/user/create",
                        {{"name", "  " + longest + "\t"},
                         {"email", " ann@example.com\n"},
                         {"password", "pw-secret-1"}},
                        false);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["name"], longest);
  EXPECT_EQ(res.Json()["data"]["email"], "ann@example.com");
  auto row = account(s, "ann@example.com");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Name, longest);

  auto login = c.PostJSON("/view/api/user/login",
                          {{"email", "  ann@example.com  "}, {"password", "pw-secret-1"}}, false);
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(login.Json()["data"]["email"], "ann@example.com");
}

TEST(UserSignupTest, TwentyConcurrentSignUpsWithOneEmailMakeOneAccount) {
  IdentityService s;
  std::vector<std::future<HttpResponse>> calls;
  for (int i = 0; i < 20; ++i) {
    // The async policy gives each call a thread of its own, where the default could run them one
    // after another inside get(). Capturing the service by reference is sound because the futures
    // are declared after it and wait for their threads before it is destroyed.
    calls.push_back(std::async(std::launch::async, [&s, i] {
      auto c = s->Client();
      return c.PostJSON(
          "/view/api/user/create",
          {{"name", "N" + std::to_string(i)}, {"email", "same@example.com"}, {"password", "pw-secret-1"}},
          false);
    }));
  }
  int made = 0, exists = 0;
  for (auto& f : calls) {
    auto res = f.get();
    if (res.status == 200) ++made;
    if (res.status == 400 && code(res) == "user_already_exists") ++exists;
  }
  // One success and 19 "already exists" add up to all 20 calls, so no loser of the race came back
  // with some other error, such as a raw database failure.
  EXPECT_EQ(made, 1);
  EXPECT_EQ(exists, 19);
  EXPECT_EQ(accountCount(s), 1);
}

TEST(UserLoginTest, RightPasswordWritesSessionAndStamp) {
  IdentityService s;
  db::User u =
      addAccount(s, {.name = "Ann", .email = "ann@example.com", .password = storedPassword()});
  auto c = s->Client();
  auto res = c.PostJSON("/view/api/user/login",
                        {{"email", "ann@example.com"}, {"password", "pw-secret-1"}}, false);
  ASSERT_EQ(res.status, 200) << res.body;
  // Comparing the whole object rules out further members, such as the stored password. Both
  // cookies are set at once, so the client can make guarded calls right after the login.
  EXPECT_EQ(
      res.Json()["data"],
      (Json{{"id", u.Id}, {"name", "Ann"}, {"role", "editor"}, {"email", "ann@example.com"}}));
  EXPECT_NE(res.SetCookie("zqv_session"), "");
  EXPECT_NE(res.SetCookie("csrf_token"), "");
  auto row = account(s, "ann@example.com");
  // The row was inserted at version 1 and the login stamp is one update, hence 2.
  EXPECT_EQ(row->Version, 2u);
  EXPECT_TRUE(row->LastLoginDate.has_value());
  EXPECT_EQ(row->UpdatedById, u.Id);  // no signed-in user: the updater stays
  EXPECT_EQ(c.RequestWithCSRF("GET", "/view/api/user/lov?q=ann").status, 200);
}

TEST(UserLoginTest, Refusals) {
  IdentityService s;
  addAccount(s, {.email = "ann@example.com", .password = storedPassword()});
  addAccount(s, {.email = "gone@example.com", .active = false, .password = storedPassword()});
  addAccount(s, {.email = "google@example.com", .iid = "g-1"});
  struct Case {
    const char* name;
    Json body;
    std::string code, message;
  };
  // A wrong password, an unknown e-mail and an account without a password all get the same message
  // without a code, so the reply does not tell whether an address has an account. The NUL case
  // passes a length of 16 on purpose, 15 characters and the NUL; without it the string would
  // simply be Ann's address.
  const Case cases[] = {
      {"wrong password",
       {{"email", "ann@example.com"}, {"password", "pw-secret-2"}},
       "",
       "Invalid login"},
      {"unknown e-mail",
       {{"email", "nobody@example.com"}, {"password", "pw-secret-1"}},
       "",
       "Invalid login"},
      {"account without password",
       {{"email", "google@example.com"}, {"password", "x"}},
       "",
       "Invalid login"},
      {"inactive account",
       {{"email", "gone@example.com"}, {"password", "pw-secret-1"}},
       "inactive_account",
       "This account is no longer active"},
      {"empty e-mail",
       {{"email", ""}, {"password", "x"}},
       "user_email_required",
       "User email required"},
      {"empty password",
       {{"email", "ann@example.com"}, {"password", ""}},
       "user_password_required",
       "User password required"},
      {"no password member",
       {{"email", "ann@example.com"}},
       "user_password_required",
       "User password required"},
      {"no email member",
       {{"password", "pw-secret-1"}},
       "user_email_required",
       "User email required"},
      {"blank e-mail",
       {{"email", "  "}, {"password", "pw-secret-1"}},
       "user_email_required",
       "User email required"},
      {"password not text",
       {{"email", "ann@example.com"}, {"password", 7}},
       "invalid_input",
       "Invalid input (password)"},
      {"e-mail not text",
       {{"email", true}, {"password", "pw-secret-1"}},
       "invalid_input",
       "Invalid input (email)"},
      {"NUL in e-mail",
       {{"email", std::string("ann@example.com\0", 16)}, {"password", "pw-secret-1"}},
       "invalid_input",
       "Invalid input (email)"},
  };
  for (const auto& k : cases) {
    auto c = s->Client();
    auto res = c.PostJSON("/view/api/user/login", k.body, false);
    EXPECT_EQ(res.status, 400) << k.name;
    EXPECT_EQ(code(res), k.code) << k.name;
    EXPECT_EQ(message(res), k.message) << k.name;
    EXPECT_EQ(res.SetCookie("zqv_session"), "") << k.name;
  }
  // Still at version 1 after the failed tries on this account: a refused login writes no stamp.
  EXPECT_EQ(account(s, "ann@example.com")->Version, 1u);
}

TEST(UserLoginTest, RawBcryptHashStillVerifies) {
  IdentityService s;
  // Takes the base64 layer off the stored value and puts the bare bcrypt text into the row. The
  // login fails to decode it, logs that, and then checks the password against the value as it
  // stands.
  std::string raw = domain::decodeEncryptedPassword(storedPassword());
  addAccount(s, {.email = "ann@example.com", .password = raw});
  // Must exist before the login, as it has to catch what is logged during it. The last check holds
  // that the hash itself does not end up in the log.
  LogCapture logs;
  auto c = s->Client();
  auto res = c.PostJSON("/view/api/user/login",
                        {{"email", "ann@example.com"}, {"password", "pw-secret-1"}}, false);
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(logs.Contains("error decoding password"));
  EXPECT_FALSE(logs.Contains(raw));
}

// A log-in never changes the role, not even while no active admin exists; the session
// carries the role that is stored.
TEST(UserLoginTest, WithLocalAccountsLoginNeverPromotes) {
  IdentityService s(withSettings(/*production=*/true, /*localUsers=*/true));
  addAccount(s, {.email = "old-admin@example.com", .role = "admin", .active = false});
  addAccount(s, {.email = "ann@example.com", .role = "viewer", .password = storedPassword()});
  addAccount(s, {.email = "bob@example.com", .password = storedPassword()});
  // A viewer and an editor are tried while the sole admin is inactive, the situation in which a
  // promotion would be tempting. Both must come out with the role that is stored.
  for (const auto& [email, role] :
       {std::pair{"ann@example.com", "viewer"}, std::pair{"bob@example.com", "editor"}}) {
    auto c = s->Client();
    auto res =
        c.PostJSON("/view/api/user/login", {{"email", email}, {"password", "pw-secret-1"}}, false);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.Json()["data"]["role"], role) << email;
    auto row = account(s, email);
    EXPECT_EQ(row->Role, role) << email;
    EXPECT_EQ(row->Version, 2u) << "the login stamp is still written";
    // The session cookie holds the stored role: admin routes stay closed.
    auto admin = c.RequestWithCSRF("GET", "/view/api/user/lov/all");
    EXPECT_EQ(admin.status, 400) << email;
    EXPECT_EQ(message(admin), "You do not have permission to access this functionality.");
  }
}

// ============================== administration ==============================

class UserUpdateTest : public ::testing::Test {
 protected:
  IdentityService s;
  db::User admin = addAccount(s, {.name = "Root", .email = "root@example.com", .role = "admin"});
  db::User ann = addAccount(s, {.name = "Ann", .email = "ann@example.com"});
  HttpClient c = [this] {
    auto client = s->Client();
    SignIn(client, *s, sessionOf(admin));
    return client;
  }();
};

TEST_F(UserUpdateTest, SameVersionWithoutChangesStillRaisesTheVersion) {
  // The version sent must equal the one stored, and a successful update raises it by one even when
  // no field is given. Members left out keep their value, and the updater recorded is the
  // signed-in admin, not Ann.
  auto res = c.PostJSON("/view/api/user/update", {{"id", ann.Id}, {"version", 1}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["version"], 2);
  EXPECT_EQ(res.Json()["data"]["updatedBy"], admin.Id);
  auto row = account(s, "ann@example.com");
  EXPECT_EQ(row->Version, 2u);
  EXPECT_EQ(row->UpdatedById, admin.Id);
  EXPECT_EQ(row->Role, "editor");
}

TEST_F(UserUpdateTest, ChangesRoleAndActiveFlag) {
  auto res =
      c.PostJSON("/view/api/user/update",
                 {{"id", ann.Id}, {"version", 1.0}, {"role", "manager"}, {"isActive", false}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["role"], "manager");
  EXPECT_EQ(res.Json()["data"]["isActive"], false);
  auto row = account(s, "ann@example.com");
  EXPECT_EQ(row->Role, "manager");
  EXPECT_EQ(row->IsActive, false);
}

TEST_F(UserUpdateTest, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    Json body;
    std::string code, message;
  };
  // The stored version is 1, and both 0 and 2 are refused, so the check is for equality and not
  // merely for being out of date. Several bodies also ask for another role, which would show up in
  // the row if a refused update were partly applied.
  const Case cases[] = {
      {"stale version",
       {{"id", ann.Id}, {"version", 0}, {"role", "admin"}},
       "version_mismatch",
       "Data in the server is already updated. Please refresh and try again"},
      {"future version",
       {{"id", ann.Id}, {"version", 2}, {"role", "admin"}},
       "version_mismatch",
       "Data in the server is already updated. Please refresh and try again"},
      {"unknown account",
       {{"id", "0123456789abcdef0123456789abcdef"}, {"version", 1}},
       "",
       "record not found"},
      {"no id", {{"version", 1}}, "invalid_input", "Invalid input (id)"},
      {"no version", {{"id", ann.Id}}, "invalid_input", "Invalid input (version)"},
      {"version as text",
       {{"id", ann.Id}, {"version", "1"}},
       "invalid_input",
       "Invalid input (version)"},
      {"negative version",
       {{"id", ann.Id}, {"version", -1}},
       "invalid_input",
       "Invalid input (version)"},
      {"fractional version",
       {{"id", ann.Id}, {"version", 1.5}},
       "invalid_input",
       "Invalid input (version)"},
      {"isActive as text",
       {{"id", ann.Id}, {"version", 1}, {"isActive", "no"}},
       "invalid_input",
       "Invalid input (isActive)"},
      {"role as number",
       {{"id", ann.Id}, {"version", 1}, {"role", 3}},
       "invalid_input",
       "Invalid input (role)"},
  };
  for (const auto& k : cases) {
    auto res = c.PostJSON("/view/api/user/update", k.body);
    EXPECT_EQ(res.status, 400) << k.name;
    EXPECT_EQ(code(res), k.code) << k.name;
    EXPECT_EQ(message(res), k.message) << k.name;
  }
  // Read once after all the cases: one update that got through would have raised the version.
  auto row = account(s, "ann@example.com");
  EXPECT_EQ(row->Version, 1u);
  EXPECT_EQ(row->Role, "editor");
}

TEST_F(UserUpdateTest, OnlyAdminsMayUpdateOrListAll) {
  auto manager = s->Client();
  // A manager is the role just below admin, so this shows that the admin guard makes no exception
  // for the next rung. The body is otherwise valid, which leaves the role as the only reason for
  // the refusal.
  SignIn(manager, *s, {"m1", "M", "manager", "m@x", false, ""});
  auto res = manager.PostJSON("/view/api/user/update",
                              {{"id", ann.Id}, {"version", 1}, {"role", "admin"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(message(res), "You do not have permission to access this functionality.");
  EXPECT_EQ(manager.RequestWithCSRF("GET", "/view/api/user/lov/all").status, 400);
  EXPECT_EQ(account(s, "ann@example.com")->Role, "editor");
}

// ============================== look-up ==============================

TEST(UserLookupTest, PrefixSearchesIgnoreCaseIncludeInactiveAndMatchWildcardsLiterally) {
  // The addresses come in pairs that differ only where a wildcard would match: a_b and axb, 50%off
  // and 50xoff. If the search text were taken as an SQL LIKE pattern, the second of each pair
  // would turn up as well.
  IdentityService s;
  db::User admin = addAccount(s, {.name = "Root", .email = "root@example.com", .role = "admin"});
  addAccount(s, {.name = "Ann", .email = "ann@example.com", .password = storedPassword()});
  addAccount(s, {.name = "Anna", .email = "anna@example.com", .active = false});
  addAccount(s, {.name = "Under", .email = "a_b@example.com"});
  addAccount(s, {.name = "Axb", .email = "axb@example.com"});
  addAccount(s, {.name = "Pct", .email = "50%off@example.com"});
  addAccount(s, {.name = "Fifty", .email = "50xoff@example.com"});
  addAccount(s, {.name = "B", .email = "b@example.org"});
  addAccount(s, {.name = "Br", .email = "b[r]@example.com"});  // '[' sorts between '@' and 'a'
  addAccount(s, {.name = "E", .email = "\u00e9a@example.com"});
  auto c = s->Client();
  SignIn(c, *s, {"v1", "V", "viewer", "v@x", false, ""});
  auto emails = [&](const std::string& path) {
    std::set<std::string> out;
    auto res = c.RequestWithCSRF("GET", path);
    EXPECT_EQ(res.status, 200) << path << ": " << res.body;
    // The parsed body is kept in a variable because looping straight over res.Json()["data"] would
    // walk through a temporary already destroyed. The other loops over a reply in this file do the
    // same.
    Json body = res.Json();
    for (auto& item : body["data"]) out.insert(item["email"].get<std::string>());
    return out;
  };
  struct Case {
    std::string q;
    std::set<std::string> want;
  };
  // The search text is percent-encoded as it appears in the URL: 50%25 stands for "50%", b%40 for
  // "b@" and B%5B for "B[". The last two rows are the small and the capital e with an acute accent
  // in UTF-8; the account is found by the small one only, so folding of case stops at ASCII.
  const Case cases[] = {
      {"An", {"ann@example.com", "anna@example.com"}},
      {"ANNA", {"anna@example.com"}},
      {"a_", {"a_b@example.com"}},
      {"50%25", {"50%off@example.com"}},
      {"zz", {}},
      {"b%40", {"b@example.org"}},
      {"B%5B", {"b[r]@example.com"}},
      {"%C3%A9", {"\u00e9a@example.com"}},
      {"%C3%89", {}},  // letters beyond ASCII keep their case
  };
  for (const auto& k : cases) {
    EXPECT_EQ(emails("/view/api/user/lov?q=" + k.q), k.want) << k.q;
  }
  EXPECT_EQ(emails("/view/api/user/lov?q=a%25").size(), 0u);  // "a%" is no wildcard
  EXPECT_EQ(emails("/view/api/user/lov").size(), 11u);  // the ten above and the caller

  // An empty search text lists accounts too. A viewer sees three members per account, so the role
  // and the active flag stay out of this list.
  auto all = c.RequestWithCSRF("GET", "/view/api/user/lov?q=");
  Json allBody = all.Json();
  for (auto& item : allBody["data"]) {
    EXPECT_EQ(item.size(), 3u) << item.dump();
    EXPECT_TRUE(item.contains("id") && item.contains("name") && item.contains("email"));
  }

  // The admins' search gives whole accounts, never the password.
  auto admins = s->Client();
  SignIn(admins, *s, sessionOf(admin));
  auto full = admins.RequestWithCSRF("GET", "/view/api/user/lov/all?q=ann");
  ASSERT_EQ(full.status, 200) << full.body;
  ASSERT_EQ(full.Json()["data"].size(), 2u);
  Json fullBody = full.Json();
  for (auto& item : fullBody["data"]) {
    EXPECT_TRUE(item.contains("version") && item.contains("role"));
    EXPECT_FALSE(item.contains("password") || item.contains("iid"));
  }
  // Searches the raw text as well as the members, so the stored password is caught under whatever
  // name it might appear.
  EXPECT_EQ(full.body.find(storedPassword()), std::string::npos);

  // Log-in ignores the e-mail's case as the search does.
  auto login = s->Client();
  EXPECT_EQ(login
                .PostJSON("/view/api/user/login",
                          {{"email", "ANN@example.com"}, {"password", "pw-secret-1"}}, false)
                .status,
            200);
}

// ============================== development routes ==============================

TEST(UserDevTest, AdminImpersonatesAnotherAccount) {
  IdentityService s;
  db::User admin = addAccount(s, {.name = "Root", .email = "root@example.com", .role = "admin"});
  db::User ann = addAccount(s, {.name = "Ann", .email = "ann@example.com", .role = "viewer"});
  auto c = s->Client();
  SignIn(c, *s, sessionOf(admin));
  // The e-mail is given as a prefix, "ann@", and still finds the account. The reply is the session
  // of that account, not of the admin who asked.
  auto res = c.PostJSON("/view/api/dev/impersonate", {{"email", "ann@"}});
  ASSERT_EQ(res.status, 200) << res.body;
  // Both sides are brought to the same JSON type by writing and parsing the expected value, so the
  // comparison does not depend on member order.
  EXPECT_EQ(res.Json()["data"], Json::parse(core::ToJSON(sessionOf(ann)).dump()));
  EXPECT_NE(res.SetCookie("zqv_session"), "");
  // The session is now Ann's: a viewer may not list all accounts.
  EXPECT_EQ(c.RequestWithCSRF("GET", "/view/api/user/lov/all").status, 400);

  // Needs a client of its own, because the first one now acts as Ann and is no longer an admin.
  auto unknown = s->Client();
  SignIn(unknown, *s, sessionOf(admin));
  auto missing = unknown.PostJSON("/view/api/dev/impersonate", {{"email", "nobody"}});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(message(missing), "record not found");
}

TEST(UserDevTest, ImpersonationIsForAdminsOnly) {
  IdentityService s;
  addAccount(s, {.email = "ann@example.com"});
  auto c = s->Client();
  // The account asked for exists, so the refusal is due to the caller's role alone. Its message
  // differs from the one the role guards give.
  SignIn(c, *s, {"m1", "M", "manager", "m@x", false, ""});
  auto res = c.PostJSON("/view/api/dev/impersonate", {{"email", "ann@example.com"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(
      res.Json(),
      Json::parse(
          R"({"type":"e","message":"This functionality is only available to system admins"})"));
  EXPECT_EQ(res.SetCookie("zqv_session"), "");
}

TEST(UserDevTest, LoginUsersAreTheActiveAccounts) {
  IdentityService s;
  db::User admin = addAccount(s, {.name = "Root", .email = "root@example.com", .role = "admin"});
  addAccount(s, {.name = "Ann", .email = "ann@example.com", .password = storedPassword()});
  addAccount(s, {.name = "Gone", .email = "gone@example.com", .active = false});
  auto c = s->Client();
  SignIn(c, *s, sessionOf(admin));
  auto res = c.RequestWithCSRF("GET", "/view/api/dev/user/list");
  ASSERT_EQ(res.status, 200) << res.body;
  std::set<std::string> emails;
  Json listBody = res.Json();
  for (auto& u : listBody["data"]) {
    emails.insert(u["email"].get<std::string>());
    // A version of 0 is what an unread column leaves behind, as stored rows start at 1.
    EXPECT_EQ(u["version"], 0);  // only id, name, email and role are read
    EXPECT_FALSE(u.contains("isActive"));
  }
  EXPECT_EQ(emails, (std::set<std::string>{"root@example.com", "ann@example.com"}));
}

TEST(UserDevTest, DevelopmentRoutesAreAbsentInProduction) {
  IdentityService s(withSettings(/*production=*/true, /*localUsers=*/true));
  auto c = s->Client();
  // Signed in as an admin, so a guard has no reason to refuse. The 404 therefore means that the
  // routes are not there, where a lack of permission would give 400.
  SignIn(c, *s, {"a1", "A", "admin", "a@x", false, ""});
  EXPECT_EQ(c.RequestWithCSRF("GET", "/view/api/dev/user/list").status, 404);
  EXPECT_EQ(c.PostJSON("/view/api/dev/impersonate", {{"email", "a@x"}}).status, 404);
}

// ============================== log-out ==============================

TEST(IdentityLogoutTest, ClearsASessionAndIgnoresTheRest) {
  IdentityService s;
  auto c = s->Client();
  SignIn(c, *s, {"u1", "U", "editor", "u@x", false, ""});
  // Without the session's CSRF token, or from a page elsewhere, the session goes on.
  auto forged = c.Request("POST", "/view/api/logout");
  EXPECT_EQ(forged.status, 403);
  EXPECT_EQ(forged.Json()["code"], "csrf_error");
  EXPECT_TRUE(forged.SetCookie("zqv_session").empty());
  EXPECT_NE(forged.SetCookie("csrf_token"), "") << "a fresh token for the client's retry";
  // The CSRF token is the right one here, so it is the foreign Origin alone that leads to the 403.
  // The empty body sets this refusal apart from the csrf_error above.
  auto foreign = c.Request("POST", "/view/api/logout", "",
                           {{"Origin", "https://elsewhere.example"},
                            {"X-CSRF-TOKEN", c.Cookies()["csrf_token"]}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, "");
  EXPECT_EQ(c.RequestWithCSRF("GET", "/view/api/user/lov").status, 200) << "still signed in";
  auto out = c.RequestWithCSRF("POST", "/view/api/logout");
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "");
  // A Max-Age of 0 tells the client to drop the cookie at once. Both cookies go together, as the
  // CSRF token belongs to the session; the call that follows then gets 401.
  EXPECT_NE(out.SetCookie("zqv_session").find("Max-Age=0"), std::string::npos);
  EXPECT_NE(out.SetCookie("csrf_token").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(c.RequestWithCSRF("GET", "/view/api/user/lov").status, 401);

  auto anonymous = s->Client();
  // Without a session there is nothing to protect, so the call succeeds without a CSRF token and
  // touches no cookies. A GET on the same path is refused with 405.
  auto none = anonymous.Request("POST", "/view/api/logout");
  EXPECT_EQ(none.status, 200);
  EXPECT_TRUE(none.SetCookies().empty());
  EXPECT_EQ(anonymous.Get("/view/api/logout").status, 405);
}

}  // namespace
}  // namespace tessarine::testing
