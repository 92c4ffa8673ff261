// Sealing and opening of the session cookie.
#include "identity/session_cookie.hpp"

#include <gtest/gtest.h>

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

TEST(SessionCookieTest, RoundTripWithFreshNonceAndOnlyFourMembers) {
  SessionSealer s(core::RandomBytes(32));
  core::SessionUser u{"u1", "Ann", "editor", "ann@example.com", true, "sub-1"};
  http::Response r1, r2;
  s.WriteSessionCookie(r1, u);
  s.WriteSessionCookie(r2, u);
  std::string v1 = sessionValue(r1), v2 = sessionValue(r2);
  EXPECT_NE(v1, v2);
  EXPECT_EQ(v1.find(':'), 24u);  // 12-byte nonce in hex
  std::string cookie(r1.headers.Get("Set-Cookie"));
  EXPECT_NE(cookie.find("; Path=/; Max-Age=28800; HttpOnly; Secure"), std::string::npos);
  for (const auto& v : {v1, v2}) {
    core::SessionUser back = s.ReadSessionCookie(withCookie(v));
    EXPECT_EQ(back.Id, "u1");
    EXPECT_EQ(back.Role, "editor");
    EXPECT_EQ(back.Iid, "");
    EXPECT_FALSE(back.EmailVerified);
  }
  EXPECT_EQ(*s.decrypt(v1), R"({"id":"u1","name":"Ann","role":"editor","email":"ann@example.com"})");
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
  EXPECT_EQ(cookies[0], "zqv_session=; Path=/; Max-Age=0; HttpOnly; Secure");
  EXPECT_EQ(cookies[1], "csrf_token=; Path=/; Max-Age=0; Secure");
}

}  // namespace
}  // namespace tessarine::identity
