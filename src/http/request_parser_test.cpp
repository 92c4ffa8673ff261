// Cases: one request read from raw bytes as a connection reads it: what the handler sees of
// a good request (fixed-length, chunked, HTTP/1.0, split query), and the refusals: no or two
// Host fields, codings other than chunked, an over-long field, a head or body over its limit,
// a body beyond the budget, and input that ends early.
#include "http/request_parser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessarine::http::detail {
namespace {

TEST(RequestParserTest, GoodRequestsAsTheHandlerSeesThem) {
  struct Case {
    std::string wire;
    std::string method, path, rawQuery, proto, host, body;
    bool keepAlive;
  } cases[] = {
      {"GET /view/a%20b?x=1&y=%41 HTTP/1.1\r\nHost: localhost\r\n\r\n", "GET", "/view/a b",
       "x=1&y=%41", "HTTP/1.1", "localhost", "", true},
      {"POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", "POST",
       "/p", "", "HTTP/1.1", "h", "hello", false},
      {"POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "POST", "/p", "", "HTTP/1.1", "h", "abcde", true},
      {"POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:  Chunked \r\n\r\n0\r\n\r\n", "POST", "/p",
       "", "HTTP/1.1", "h", "", true},
      // HTTP/1.0 needs no Host, and closes unless asked to keep alive.
      {"GET / HTTP/1.0\r\n\r\n", "GET", "/", "", "HTTP/1.0", "", "", false},
      // Bytes after the first request are not read.
      {"GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\n\r\n", "GET", "/1", "", "HTTP/1.1",
       "h", "", true},
  };
  ServerOptions options;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    ParsedRequest got = ParseRequest(c.wire, options);
    ASSERT_EQ(got.status, 0);
    EXPECT_EQ(got.request.method, c.method);
    EXPECT_EQ(got.request.path, c.path);
    EXPECT_EQ(got.request.rawQuery, c.rawQuery);
    EXPECT_EQ(got.request.proto, c.proto);
    EXPECT_EQ(got.request.host, c.host);
    EXPECT_EQ(got.request.body, c.body);
    EXPECT_EQ(got.keepAlive, c.keepAlive);
  }
}

TEST(RequestParserTest, HeadersKeepTheirOrderAndRepeats) {
  ParsedRequest got = ParseRequest(
      "GET / HTTP/1.1\r\nHost: h\r\nCookie: a=1\r\nX-Other: z\r\nCookie: b=2\r\n\r\n", {});
  ASSERT_EQ(got.status, 0);
  auto cookies = got.request.headers.GetAll("Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0], "a=1");
  EXPECT_EQ(cookies[1], "b=2");
  EXPECT_EQ(got.request.headers.Get("x-other"), "z");
}

TEST(RequestParserTest, Refusals) {
  ServerOptions small;
  small.headerLimit = 256;
  small.bodyLimit = 8;
  ServerOptions tightBudget;
  tightBudget.bodyBudget = 4;
  const std::string longValue(64 * 1024 + 1, 'v');
  struct Case {
    const char* what;
    std::string wire;
    const ServerOptions& options;
    int status;
  } cases[] = {
      {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", {}, 400},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", {}, 400},
      {"two Host fields in HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", {}, 400},
      {"gzip coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", {}, 400},
      {"chunked twice",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
       {},
       400},
      {"not HTTP", "HELLO\r\n\r\n", {}, 400},
      {"field value over 64 KiB",
       "GET / HTTP/1.1\r\nHost: h\r\nX: " + longValue + "\r\n\r\n",
       {},
       431},
      {"head over its limit",
       "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(300, 'v') + "\r\n\r\n", small, 431},
      {"declared body over its limit",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\n123456789", small, 413},
      {"chunked body over its limit",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: "
       "chunked\r\n\r\n9\r\n123456789\r\n0\r\n\r\n",
       small, 413},
      {"body beyond the budget", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
       tightBudget, 503},
      {"body cut short", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhel", {}, 400},
      {"head cut short", "GET / HTTP/1.1\r\nHost: h\r\n", {}, 400},
      {"nothing at all", "", {}, -1},
  };
  for (const Case& c : cases) {
    ParsedRequest got = ParseRequest(c.wire, c.options);
    EXPECT_EQ(got.status, c.status) << c.what;
  }
}

}  // namespace
}  // namespace tessarine::http::detail
