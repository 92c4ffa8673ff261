// Sealing and opening of the session cookie.
#include "identity/session_cookie.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/message.hpp"
#include "core/util.hpp"

namespace tessarine::identity {
namespace {

http::Request withCookie(const std::string& value) {
  http::Request req;
  req.headers.Add("Cookie", "zqv_session=" + value);
  return req;
}

std::string sessionValue(const http::Response& res) {
  std::string c(res.headers.Get("Set-Cookie"));
  return c.substr(std::string("zqv_session=").size(), c.find(';') - std::string("zqv_session=").size());
}

bool isLoginRequired(const SessionSealer& s, const http::Request& req) {
  try {
    s.ReadSessionCookie(req);
  } catch (const core::ApiError& e) {
    return e.message().Code == "login_required";
  }
  return false;
}

using std::chrono::seconds;
using std::chrono::system_clock;

// 2024-03-05 10:11:12 UTC.
constexpr int64_t kT0 = 1709633472;

TEST(SessionCookieTest, RoundTripWithFreshNonceAndOnlyFourMembersIssueTimeAndSessionId) {
  SessionSealer s(core::RandomBytes(32), [] { return system_clock::time_point(seconds(kT0)); });
  core::SessionUser u{"u1", "Ann", "editor", "ann@example.com", true, "sub-1"};
  http::Response r1, r2;
  s.WriteSessionCookie(r1, u);
  s.WriteSessionCookie(r2, u);
  std::string v1 = sessionValue(r1), v2 = sessionValue(r2);
  EXPECT_NE(v1, v2);
  EXPECT_EQ(v1.find(':'), 24u);  // 12-byte nonce in hex
  std::string cookie(r1.headers.Get("Set-Cookie"));
  EXPECT_NE(cookie.find("; Path=/; Max-Age=28800; HttpOnly; Secure; SameSite=Lax"), std::string::npos);
  for (const auto& v : {v1, v2}) {
    core::SessionUser back = s.ReadSessionCookie(withCookie(v));
    EXPECT_EQ(back.Id, "u1");
    EXPECT_EQ(back.Role, "editor");
    EXPECT_EQ(back.Iid, "");
    EXPECT_FALSE(back.EmailVerified);
  }
  // The four members, the issue time and a session identifier fresh for every cookie.
  std::string sids[2];
  for (int i = 0; i < 2; ++i) {
    std::string plain = *s.decrypt(i == 0 ? v1 : v2);
    auto sid = plain.find(R"(,"sid":")");
    ASSERT_NE(sid, std::string::npos) << plain;
    EXPECT_EQ(plain.substr(0, sid),
              R"({"id":"u1","name":"Ann","role":"editor","email":"ann@example.com","iat":1709633472)");
    sids[i] = plain.substr(sid + 8, 32);
    EXPECT_EQ(plain.substr(sid + 8 + 32), R"("})") << plain;
    EXPECT_EQ(sids[i].find_first_not_of("0123456789abcdef"), std::string::npos) << sids[i];
    Session back = s.ReadSession(withCookie(i == 0 ? v1 : v2));
    EXPECT_EQ(back.Id, sids[i]);
    EXPECT_EQ(back.IssuedAt, system_clock::time_point(seconds(kT0)));
    EXPECT_EQ(back.Expires(), system_clock::time_point(seconds(kT0 + 28800)));
  }
  EXPECT_NE(sids[0], sids[1]);
}

// A session that cannot be named cannot be ended by log-out: such cookies sign in again.
TEST(SessionCookieTest, CookiesWithoutASessionIdAreLoginRequired) {
  SessionSealer s(core::RandomBytes(32), [] { return system_clock::time_point(seconds(kT0)); });
  for (const char* plain : {R"({"id":"u1","role":"admin","iat":1709633472})",
                            R"({"id":"u1","role":"admin","iat":1709633472,"sid":""})",
                            R"({"id":"u1","role":"admin","iat":1709633472,"sid":7})"}) {
    EXPECT_TRUE(isLoginRequired(s, withCookie(s.encrypt(plain)))) << plain;
  }
  EXPECT_FALSE(isLoginRequired(
      s, withCookie(s.encrypt(R"({"id":"u1","role":"admin","iat":1709633472,"sid":"ab"})"))));
}

TEST(SessionCookieTest, SignaturesDependOnKeyPurposeAndText) {
  SessionSealer a(std::string(32, 'k')), b(std::string(32, 'm'));
  std::string sig = a.Sign("p", "text");
  EXPECT_EQ(sig.size(), 64u);
  EXPECT_EQ(a.Sign("p", "text"), sig);
  EXPECT_NE(a.Sign("q", "text"), sig);
  EXPECT_NE(a.Sign("p", "texT"), sig);
  EXPECT_NE(b.Sign("p", "text"), sig);
}

// The CSRF token is an HMAC of the session identifier under the session key: the same for
// one session, another for another session or another key; only the session's own token,
// in both cookie and header, passes.
TEST(SessionCookieTest, CSRFTokensBelongToTheirSession) {
  const std::string key = core::RandomBytes(32);
  SessionSealer s(key), same(key), other(core::RandomBytes(32));
  std::string a = s.CSRFToken("session-a");
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}"))) << a;
  EXPECT_EQ(a, same.CSRFToken("session-a"));
  EXPECT_NE(a, s.CSRFToken("session-b"));
  EXPECT_NE(a, other.CSRFToken("session-a"));

  auto request = [](const std::string& cookie, const std::string& header) {
    http::Request req;
    req.headers.Add("Cookie", "csrf_token=" + cookie);
    req.headers.Add("X-CSRF-TOKEN", header);
    return req;
  };
  std::string b = s.CSRFToken("session-b");
  EXPECT_TRUE(s.ValidCSRF(request(a, a), "session-a"));
  EXPECT_FALSE(s.ValidCSRF(request(b, b), "session-a")) << "another session's token";
  EXPECT_FALSE(s.ValidCSRF(request("x", "x"), "session-a")) << "an equal pair alone";
  EXPECT_FALSE(s.ValidCSRF(request(a, b), "session-a"));
  EXPECT_FALSE(s.ValidCSRF(request(b, a), "session-a")) << "the cookie must match too";
  EXPECT_FALSE(s.ValidCSRF(request(a, a), "")) << "no session";
}

// The sealed issue time decides a cookie's age, whatever the client kept.
TEST(SessionCookieTest, CookiesAtOrPastTheirMaxAgeAreLoginRequired) {
  const std::string key = core::RandomBytes(32);
  int64_t now = kT0;
  SessionSealer s(key, [&] { return system_clock::time_point(seconds(now)); });
  core::SessionUser u{"u1", "Ann", "editor", "ann@example.com", false, ""};
  struct Case {
    int64_t age;  // seconds between issue and use
    bool accepted;
  };
  const Case cases[] = {
      {0, true}, {1, true}, {28799, true}, {28800, false}, {28801, false}, {86400 * 30, false},
  };
  for (const auto& c : cases) {
    now = kT0;
    http::Response res;
    s.WriteSessionCookie(res, u);
    now = kT0 + c.age;
    EXPECT_EQ(isLoginRequired(s, withCookie(sessionValue(res))), !c.accepted) << c.age;
  }
  // Cookies sealed with the right key but without a usable issue time cannot show their age.
  now = kT0;
  for (const char* plain : {R"({"id":"u1","name":"Ann","role":"editor","email":"a@x"})",
                            R"({"id":"u1","role":"admin","iat":"1709633472"})",
                            R"({"id":"u1","role":"admin","iat":1709633472.5})",
                            R"({"id":"u1","role":"admin","iat":null})",
                            // No session identifier: no CSRF token can belong to it.
                            R"({"id":"u1","role":"admin","iat":1709633472})",
                            R"({"id":"u1","role":"admin","iat":1709633472,"sid":""})",
                            R"({"id":"u1","role":"admin","iat":1709633472,"sid":7})"}) {
    EXPECT_TRUE(isLoginRequired(s, withCookie(s.encrypt(plain)))) << plain;
  }
  EXPECT_EQ(
      s.ReadSessionCookie(withCookie(s.SealSession(u, system_clock::time_point(seconds(kT0))))).Id,
      "u1");
}

// A request's session cookie is opened once: the later reads of the same request (the guard,
// the reply's CSRF cookie) give the session first opened, but only for the same cookie text
// and the same sealer.
TEST(SessionCookieTest, ARequestOpensItsCookieOnce) {
  const std::string key = core::RandomBytes(32);
  int64_t now = kT0;
  SessionSealer s(key, [&] { return system_clock::time_point(seconds(now)); });
  SessionSealer other(core::RandomBytes(32));
  http::Response first, second;
  s.WriteSessionCookie(first, core::SessionUser{.Id = "u1"});
  s.WriteSessionCookie(second, core::SessionUser{.Id = "u2"});

  http::Request req = withCookie(sessionValue(first));
  Session opened = s.ReadSession(req);
  EXPECT_EQ(opened.User.Id, "u1");
  // Past its age by the clock, but already opened for this request: the same session.
  now = kT0 + 28800;
  EXPECT_EQ(s.ReadSession(req).Id, opened.Id);
  EXPECT_TRUE(isLoginRequired(s, withCookie(sessionValue(first)))) << "a new request opens anew";
  now = kT0;
  // The reply's token and the check agree with the session's own token.
  std::string token = s.CSRFTokenFor(req);
  EXPECT_EQ(token, s.CSRFToken(opened.Id));
  EXPECT_EQ(s.CSRFTokenFor(req), token);
  req.headers.Add("X-CSRF-TOKEN", token);
  req.headers.Add("Cookie", "csrf_token=" + token);
  EXPECT_TRUE(s.ValidCSRF(req, opened.Id));
  EXPECT_FALSE(s.ValidCSRF(req, "another-session"));
  // Another sealer does not take what this one opened.
  EXPECT_TRUE(isLoginRequired(other, req));

  // Another cookie in the same request is opened for itself.
  http::Request swapped = withCookie(sessionValue(first));
  s.ReadSession(swapped);
  swapped.headers.Set("Cookie", "zqv_session=" + sessionValue(second));
  EXPECT_EQ(s.ReadSession(swapped).User.Id, "u2");
  swapped.headers.Set("Cookie", "zqv_session=" + sessionValue(second) + "0");
  EXPECT_TRUE(isLoginRequired(s, swapped));
}

TEST(SessionCookieTest, UnreadableCookiesAreLoginRequired) {
  SessionSealer s(core::RandomBytes(32));
  SessionSealer other(core::RandomBytes(32));
  http::Response r;
  s.WriteSessionCookie(r, core::SessionUser{.Id = "u1"});
  std::string good = sessionValue(r);
  std::string flipped = good;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  std::string flippedFirstSealed = good;
  size_t colon = good.find(':');
  flippedFirstSealed[colon + 1] = flippedFirstSealed[colon + 1] == 'a' ? 'b' : 'a';
  http::Request none;
  EXPECT_TRUE(isLoginRequired(s, none));
  for (const std::string& v : {flipped, flippedFirstSealed, good.substr(0, colon),
                               std::string("zz:zz"), good.substr(2), std::string("")}) {
    EXPECT_TRUE(isLoginRequired(s, withCookie(v))) << v;
  }
  EXPECT_TRUE(isLoginRequired(other, withCookie(good)));
  EXPECT_FALSE(isLoginRequired(s, withCookie(good + ":ignored")));
}

TEST(SessionCookieTest, KeySizesAndClearSession) {
  for (size_t n : {16u, 24u, 32u}) EXPECT_NO_THROW(SessionSealer(core::RandomBytes(n)));
  for (size_t n : {0u, 15u, 31u, 33u}) {
    EXPECT_THROW(SessionSealer(core::RandomBytes(n)), std::invalid_argument) << n;
  }
  http::Response res;
  SessionSealer::ClearSession(res);
  auto cookies = res.headers.GetAll("Set-Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0], "zqv_session=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax");
  EXPECT_EQ(cookies[1], "csrf_token=; Path=/; Max-Age=0; Secure; SameSite=Lax");
}

// Several starts at once on an empty folder: every one gets the one key that ends up in
// "session.key", the file is owner-only, and no temporary file is left behind. (A reader
// that found the file before its writer had finished would end the process.)
TEST(SessionKeyTest, ConcurrentFirstStartsAgreeOnOneCompleteKey) {
  auto base = std::filesystem::temp_directory_path() /
              ("tessarine-key-" + core::HexEncode(core::RandomBytes(6)));
  constexpr int kRounds = 10, kStarts = 6;
  for (int round = 0; round < kRounds; ++round) {
    core::Settings settings;
    settings.ConfigDir = base / std::to_string(round) / "tessarine";
    std::vector<std::string> keys(kStarts);
    std::atomic<int> waiting{kStarts};
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i) {
      starts.emplace_back([&, i] {
        for (--waiting; waiting.load() > 0;) std::this_thread::yield();
        keys[i] = LoadSessionKey(settings);
      });
    }
    for (auto& t : starts) t.join();
    auto path = settings.ConfigDir / "session.key";
    std::ifstream in(path);
    std::string stored((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(stored.size(), 64u) << round;
    for (const auto& key : keys) EXPECT_EQ(core::HexEncode(key), stored) << round;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(settings.ConfigDir)) {
      (void)e;
      ++files;
    }
    EXPECT_EQ(files, 1u) << "only session.key remains";
  }
  std::filesystem::remove_all(base);
}

// The other start looks exactly while this one is writing its new key: it must not find a
// partial file, and both end with the key that won.
TEST(SessionKeyTest, AStartDuringAnotherStartsWriteGetsTheWinningKey) {
  auto dir = std::filesystem::temp_directory_path() /
             ("tessarine-key-" + core::HexEncode(core::RandomBytes(6))) / "tessarine";
  core::Settings settings;
  settings.ConfigDir = dir;
  std::string other;
  std::string first = detail::LoadSessionKey(settings, [&] { other = LoadSessionKey(settings); });
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(other, first);
  std::ifstream in(dir / "session.key");
  std::string stored((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(stored, core::HexEncode(first));
  EXPECT_EQ(LoadSessionKey(settings), first);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(dir.parent_path());
}

TEST(SessionKeyTest, KeptKeyIsReadBackAndEnvironmentKeyWins) {
  auto dir = std::filesystem::temp_directory_path() /
             ("tessarine-key-" + core::HexEncode(core::RandomBytes(6))) / "tessarine";
  core::Settings settings;
  settings.ConfigDir = dir;
  std::string first = LoadSessionKey(settings);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(LoadSessionKey(settings), first);
  settings.env.Set("SECURE_SESSION_KEY", std::string(64, 'a'));
  EXPECT_EQ(LoadSessionKey(settings), std::string(32, '\xaa'));
  std::filesystem::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace tessarine::identity
