// Request identifiers, real client addresses and the access log line.
#include "http/middleware.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/log.hpp"

namespace tessarine::http {
namespace {

std::string idOf(const Middleware& m, Request req) {
  Response res;
  m(req, res, [](Request&, Response&) {});
  return req.requestId;
}

TEST(RequestIDTest, IncomingKeptFromTrustedProxyOnlyElseHostRandomAndCounter) {
  Middleware m = RequestID(TrustedProxies::Parse("10.0.0.0/8"));
  struct Case {
    const char* peer;
    std::string incoming;
    bool kept;
  };
  const Case cases[] = {
      {"10.1.2.3:5000", "from-proxy-7", true},
      {"192.168.1.9:5000", "from-proxy-7", false},  // not a trusted proxy
      {"10.1.2.3:5000", "two words", false},        // not what a log line can carry
      {"10.1.2.3:5000", std::string(129, 'a'), false},
      {"10.1.2.3:5000", std::string(128, 'a'), true},
  };
  for (const auto& c : cases) {
    Request given;
    given.remoteAddr = c.peer;
    given.headers.Add("X-Request-Id", c.incoming);
    std::string id = idOf(m, given);
    EXPECT_EQ(id == c.incoming, c.kept) << c.peer << " " << c.incoming << " -> " << id;
    EXPECT_FALSE(id.empty());
  }
  m = RequestID(TrustedProxies::Parse("10.0.0.0/8"));  // a fresh counter

  std::string first = idOf(m, Request());
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(first, parts, std::regex(R"((.+/[0-9a-f]{10})-(\d{6}))"))) << first;
  std::string prefix = parts[1];
  EXPECT_EQ(parts[2], "000001");  // the counter of this middleware, from 1
  EXPECT_EQ(idOf(m, Request()), prefix + "-000002");
  // Past six digits the counter simply grows.
  for (int i = 3; i < 1000000; ++i) idOf(m, Request());
  EXPECT_EQ(idOf(m, Request()), prefix + "-1000000");
  // Another instance has another random part.
  EXPECT_NE(idOf(RequestID(), Request()).substr(0, prefix.size()), prefix);
}

TEST(RequestIDTest, ReplyHeaderAndLogEntriesCarryTheId) {
  Middleware m = RequestID();
  Request req;
  Response res;
  std::string seenInHandler;
  m(req, res, [&](Request&, Response& r) {
    seenInHandler = std::string(log::CurrentRequestId());
    r = Response();  // a handler that replaces the whole reply still gets the header
  });
  EXPECT_FALSE(req.requestId.empty());
  EXPECT_EQ(seenInHandler, req.requestId);
  EXPECT_EQ(res.headers.Get("X-Request-Id"), req.requestId);
  EXPECT_EQ(log::CurrentRequestId(), "");
}

TEST(RealIPTest, ForwardingHeadersTable) {
  // The proxies of the table: 10.0.0.0/8 and ::1.
  const TrustedProxies trusted = TrustedProxies::Parse("10.0.0.0/8, ::1");
  struct Case {
    std::string peer;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
    std::string scheme = "http";
  };
  const Case cases[] = {
      {"10.0.0.1:5000", {}, "10.0.0.1:5000"},
      // The address the trusted proxy appended is the last one; what the client wrote before
      // it is not believed.
      {"10.0.0.1:5000", {{"X-Forwarded-For", " 1.2.3.4 , 5.6.7.8"}}, "5.6.7.8"},
      // Several proxies of ours in a row are skipped.
      {"10.0.0.1:5000", {{"X-Forwarded-For", "6.6.6.6, 1.2.3.4, 10.9.9.9"}}, "1.2.3.4"},
      {"10.0.0.1:5000", {{"X-Forwarded-For", "10.1.1.1, 10.2.2.2"}}, "10.1.1.1"},
      {"10.0.0.1:5000", {{"X-Real-IP", "9.9.9.9"}, {"X-Forwarded-For", "1.2.3.4"}}, "1.2.3.4"},
      {"10.0.0.1:5000", {{"True-Client-IP", "7.7.7.7"}, {"X-Real-IP", "9.9.9.9"}}, "9.9.9.9"},
      {"10.0.0.1:5000", {{"True-Client-IP", "7.7.7.7"}}, "7.7.7.7"},
      {"[::1]:5000", {{"X-Forwarded-For", "2001:db8::5"}, {"X-Forwarded-Proto", "https"}},
       "2001:db8::5", "https"},
      {"10.0.0.1:5000", {{"X-Forwarded-Proto", "gopher"}}, "10.0.0.1:5000"},
      // Any other peer: the headers change nothing.
      {"192.168.1.5:4000",
       {{"X-Forwarded-For", "1.2.3.4"}, {"X-Real-IP", "9.9.9.9"}, {"X-Forwarded-Proto", "https"}},
       "192.168.1.5:4000"},
      {"11.0.0.1:4000", {{"True-Client-IP", "7.7.7.7"}}, "11.0.0.1:4000"},
  };
  for (const auto& c : cases) {
    Request req;
    req.remoteAddr = c.peer;
    for (const auto& [k, v] : c.headers) req.headers.Add(k, v);
    Response res;
    RealIP(trusted)(req, res, [](Request&, Response&) {});
    EXPECT_EQ(req.remoteAddr, c.want) << c.peer;
    EXPECT_EQ(req.scheme, c.scheme) << c.peer;
    // Cookies keep their Secure flag only where the client's leg was HTTPS.
    EXPECT_EQ(res.secureCookies, c.scheme == "https") << c.peer;
    res.SetCookie(Cookie{"k", "v", "/", 60, true, true});
    EXPECT_EQ(res.headers.Get("Set-Cookie").find("Secure") != std::string_view::npos,
              c.scheme == "https")
        << c.peer;
  }
  // No proxy configured: nobody's headers count.
  Request req;
  req.remoteAddr = "10.0.0.1:5000";
  req.headers.Add("X-Forwarded-For", "1.2.3.4");
  Response res;
  RealIP(TrustedProxies())(req, res, [](Request&, Response&) {});
  EXPECT_EQ(req.remoteAddr, "10.0.0.1:5000");
  // A listener that speaks TLS itself: every cookie keeps Secure.
  Request direct;
  direct.remoteAddr = "127.0.0.1:5000";
  Response directRes;
  RealIP(TrustedProxies(), "https")(direct, directRes, [](Request&, Response&) {});
  EXPECT_TRUE(directRes.secureCookies);
}

TEST(TrustedProxiesTest, AddressesAndNetworks) {
  TrustedProxies t = TrustedProxies::Parse("127.0.0.1 172.16.0.0/12,fd00::/8");
  EXPECT_TRUE(t.Contains("127.0.0.1"));
  EXPECT_TRUE(t.Contains("127.0.0.1:8080"));
  EXPECT_TRUE(t.Contains("::ffff:127.0.0.1"));
  EXPECT_FALSE(t.Contains("127.0.0.2"));
  EXPECT_TRUE(t.Contains("172.31.255.255"));
  EXPECT_FALSE(t.Contains("172.32.0.1"));
  EXPECT_TRUE(t.Contains("[fd12::1]:443"));
  EXPECT_FALSE(t.Contains("fe80::1"));
  EXPECT_FALSE(t.Contains("not-an-address"));
  EXPECT_TRUE(TrustedProxies::Parse("").Empty());
  for (const char* bad : {"10.0.0.0/33", "localhost", "1.2.3.4/x", "::1/129"}) {
    EXPECT_THROW(TrustedProxies::Parse(bad), std::invalid_argument) << bad;
  }
}

// The access log line written for one request to `target`.
std::string accessLineOf(const std::string& target) {
  std::string line;
  log::SetObserver([&](log::Stream, std::string_view text) { line = text; });
  Request req;
  req.method = "GET";
  req.host = "localhost:4442";
  req.target = target;
  req.proto = "HTTP/1.1";
  Response res;
  AccessLog()(req, res, [](Request&, Response& r) { r.status = 200; });
  log::SetObserver({});
  return line;
}

TEST(AccessLogTest, CredentialQueryValuesAreNeverWritten) {
  struct Case {
    std::string target;
    std::string logged;  // the target as the line shows it
  };
  const Case cases[] = {
      {"/view/api/app/init", "/view/api/app/init"},
      {"/view/api/user/lov?q=ann", "/view/api/user/lov?q=ann"},
      {"/oauth2/redirect/google?credential=eyJ.secret.sig",
       "/oauth2/redirect/google?credential=***"},
      {"/x?a=1&credential=tok&b=2", "/x?a=1&credential=***&b=2"},
      {"/x?credential=one&credential=two", "/x?credential=***&credential=***"},
      {"/x?cred%65ntial=tok", "/x?cred%65ntial=***"},  // the key as the form parser decodes it
      {"/x?credential=", "/x?credential=***"},
      {"/x?credentials=keep&my_credential=keep", "/x?credentials=keep&my_credential=keep"},
      {"/x?q=%41credential", "/x?q=%41credential"},
      {"/credential=path?z=1", "/credential=path?z=1"},
      // The authorization code an OpenID provider sends back.
      {"/oauth2/oidc/callback?code=secret-code&state=s1", "/oauth2/oidc/callback?code=***&state=s1"},
      {"/x?codes=keep&zip_code=keep", "/x?codes=keep&zip_code=keep"},
  };
  for (const auto& c : cases) {
    std::string line = accessLineOf(c.target);
    EXPECT_NE(line.find("\"GET http://localhost:4442" + c.logged + " HTTP/1.1\""),
              std::string::npos)
        << c.target << " -> " << line;
    if (c.logged != c.target) {
      EXPECT_EQ(line.find("tok"), std::string::npos) << line;
      EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace tessarine::http
