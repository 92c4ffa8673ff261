// Request identifiers and real client addresses.
#include "http/middleware.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tessarine::http {
namespace {

std::string idOf(const Middleware& m, Request req) {
  Response res;
  m(req, res, [](Request&, Response&) {});
  return req.requestId;
}

TEST(RequestIDTest, IncomingKeptElseHostRandomAndCounter) {
  Middleware m = RequestID();
  Request given;
  given.headers.Add("X-Request-Id", "from-proxy-7");
  EXPECT_EQ(idOf(m, given), "from-proxy-7");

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

TEST(RealIPTest, ForwardingHeadersTable) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
  };
  const Case cases[] = {
      {{}, "10.0.0.1:5000"},
      {{{"X-Forwarded-For", " 1.2.3.4 , 5.6.7.8"}}, "1.2.3.4"},
      {{{"X-Real-IP", "9.9.9.9"}, {"X-Forwarded-For", "1.2.3.4"}}, "9.9.9.9"},
      {{{"True-Client-IP", "7.7.7.7"}, {"X-Real-IP", "9.9.9.9"}}, "7.7.7.7"},
  };
  for (const auto& c : cases) {
    Request req;
    req.remoteAddr = "10.0.0.1:5000";
    for (const auto& [k, v] : c.headers) req.headers.Add(k, v);
    Response res;
    RealIP()(req, res, [](Request&, Response&) {});
    EXPECT_EQ(req.remoteAddr, c.want);
  }
}

}  // namespace
}  // namespace tessarine::http
