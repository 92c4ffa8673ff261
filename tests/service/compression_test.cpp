// Compressed replies over HTTP: client files in their build-time gzip and brotli variants,
// chosen by Accept-Encoding, and large JSON replies compressed with gzip.
//
// Case groups: CompressedFiles*, CompressedJson*.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "core/embedded.hpp"
#include "core/message.hpp"
#include "support/engines.hpp"
#include "support/test_service.hpp"

namespace tessarine::testing {
namespace {

// These suites run on SQLite only: they test the compression of replies, which does not depend
// on the engine.
constexpr char kSqliteOnly[] =
    "the compression of replies, which does not depend on the engine";
TESSARINE_SUITE_ON_SQLITE_ONLY(CompressedFilesTest, kSqliteOnly);
TESSARINE_SUITE_ON_SQLITE_ONLY(CompressedJsonTest, kSqliteOnly);

using api::Json;
using api::Result;

std::string gunzip(std::string_view in) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out;
  char buf[16384];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof(buf) - zs.avail_out);
  }
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END) << "not a complete gzip stream";
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the gzip stream";
  return out;
}

std::string unbrotli(std::string_view in) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  const uint8_t* next = reinterpret_cast<const uint8_t*>(in.data());
  size_t avail = in.size();
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buf[16384];
    uint8_t* outNext = buf;
    size_t outAvail = sizeof(buf);
    rc = BrotliDecoderDecompressStream(st, &avail, &next, &outAvail, &outNext, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof(buf) - outAvail);
  }
  BrotliDecoderDestroyInstance(st);
  EXPECT_EQ(rc, BROTLI_DECODER_RESULT_SUCCESS) << "not a complete brotli stream";
  EXPECT_EQ(avail, 0u) << "bytes after the brotli stream";
  return out;
}

std::string decoded(const HttpResponse& r) {
  std::string enc = r.Header("Content-Encoding");
  if (enc == "gzip") return gunzip(r.body);
  if (enc == "br") return unbrotli(r.body);
  EXPECT_EQ(enc, "") << "unexpected coding";
  return r.body;
}

const embedded::EmbeddedFile* variant(std::string_view path, std::string_view suffix) {
  return embedded::Find(embedded::DistEncoded(), std::string(path) + std::string(suffix));
}

// The largest script: a file the build certainly compresses both ways.
std::string largestScript() {
  const embedded::EmbeddedFile* best = nullptr;
  for (const auto& f : embedded::Dist()) {
    if (f.path.ends_with(".js") && (best == nullptr || f.data.size() > best->data.size()))
      best = &f;
  }
  return best == nullptr ? "" : std::string(best->path);
}

TEST(CompressedFilesTest, EncodingTable) {
  std::string path = largestScript();
  ASSERT_FALSE(path.empty());
  std::string_view original = embedded::Find(embedded::Dist(), path)->data;
  ASSERT_NE(variant(path, ".gz"), nullptr);
  ASSERT_NE(variant(path, ".br"), nullptr);
  TestService svc;
  auto c = svc.Client();
  struct Case {
    const char* accept;  // nullptr: no Accept-Encoding at all
    const char* encoding;
  };
  const Case cases[] = {
      {"br", "br"},
      {"gzip", "gzip"},
      {"gzip, deflate, br", "br"},      // both: brotli first
      {"br;q=0, gzip", "gzip"},         // q=0 excludes
      {"br;q=0, gzip;q=0", ""},         // nothing acceptable but identity
      {nullptr, ""},                    // none
      {"deflate, zstd, compress", ""},  // unknown codings only
      {"gzip;q=1, br;q=0.4", "gzip"},   // weights count
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.accept == nullptr ? "(none)" : k.accept);
    HttpClient::Headers h;
    if (k.accept != nullptr) h.push_back({"Accept-Encoding", k.accept});
    auto r = c.Get("/" + path, h);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Vary"), "Accept-Encoding");
    EXPECT_EQ(r.Header("Content-Encoding"), k.encoding);
    EXPECT_EQ(r.Header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(r.Header("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
    if (*k.encoding == '\0') {
      EXPECT_TRUE(r.body == original) << "identity is the file itself";
    } else {
      EXPECT_LT(r.body.size(), original.size());
      EXPECT_TRUE(decoded(r) == original) << "decoded variant equals the file";
    }
  }
}

TEST(CompressedFilesTest, ConditionalRequestsStillAnswered304) {
  std::string path = "/" + largestScript();
  TestService svc;
  auto c = svc.Client();
  auto first = c.Get(path, {{"Accept-Encoding", "br, gzip"}});
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.Header("Content-Encoding"), "br");
  for (const char* accept : {"br, gzip", "gzip", "identity"}) {
    auto again = c.Get(
        path, {{"Accept-Encoding", accept}, {"If-Modified-Since", first.Header("Last-Modified")}});
    EXPECT_EQ(again.status, 304) << accept;
    EXPECT_EQ(again.body, "") << accept;
    EXPECT_EQ(again.Header("Vary"), "Accept-Encoding") << accept;
    EXPECT_EQ(again.Header("Content-Encoding"), "") << accept;
  }
  auto older = c.Get(
      path, {{"Accept-Encoding", "gzip"}, {"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  EXPECT_EQ(older.status, 200);
  EXPECT_EQ(older.Header("Content-Encoding"), "gzip");
}

// Every client file, asked for in each coding: the variant when the build kept one (always
// smaller than the file), the file itself otherwise; decoded, always the file byte for byte.
TEST(CompressedFilesTest, EveryFileDecodesToItselfAndVariantsAreSmaller) {
  TestService svc;
  auto c = svc.Client();
  size_t variants = 0, withoutVariant = 0;
  for (const auto& f : embedded::Dist()) {
    std::string_view name = f.path;
    if (name == "index.html" || !(name.ends_with(".js") || name.ends_with(".css") ||
                                  name.ends_with(".svg") || name.ends_with(".woff2")))
      continue;  // the routes send other names to the index page
    for (std::string_view coding : {"gzip", "br"}) {
      SCOPED_TRACE(std::string(name) + " " + std::string(coding));
      const embedded::EmbeddedFile* v = variant(name, coding == "gzip" ? ".gz" : ".br");
      auto r = c.Get("/" + std::string(name), {{"Accept-Encoding", std::string(coding)}});
      ASSERT_EQ(r.status, 200);
      EXPECT_EQ(r.Header("Vary"), "Accept-Encoding");
      if (v != nullptr) {
        ++variants;
        EXPECT_LT(v->data.size(), f.data.size());
        EXPECT_EQ(r.Header("Content-Encoding"), coding);
        EXPECT_TRUE(r.body == v->data);
      } else {
        ++withoutVariant;
        EXPECT_EQ(r.Header("Content-Encoding"), "");
      }
      EXPECT_TRUE(decoded(r) == f.data);
    }
  }
  EXPECT_GT(variants, 0u);
  // The fonts are compressed already: gzip makes them larger, so no gzip variant exists.
  EXPECT_GT(withoutVariant, 0u);
  for (const auto& v : embedded::DistEncoded()) {
    std::string_view name = v.path;
    ASSERT_TRUE(name.ends_with(".gz") || name.ends_with(".br")) << name;
    const embedded::EmbeddedFile* f =
        embedded::Find(embedded::Dist(), name.substr(0, name.size() - 3));
    ASSERT_NE(f, nullptr) << name;
    EXPECT_LT(v.data.size(), f->data.size()) << name;
    EXPECT_TRUE((name.ends_with(".gz") ? gunzip(v.data) : unbrotli(v.data)) == f->data) << name;
  }
}

// A client route is answered with the stored index page through the file server: compressed
// like any other file.
TEST(CompressedFilesTest, ClientRouteIndexPage) {
  TestService svc;
  auto c = svc.Client();
  std::string_view stored = embedded::Find(embedded::Dist(), "index.html")->data;
  auto r = c.Get("/workbook/abc/editor", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Vary"), "Accept-Encoding");
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(decoded(r) == stored);
}

// "/" sends the build's variant of the stored page while the library address is the default;
// with another address the page is rewritten at run time and sent as it is.
TEST(CompressedFilesTest, IndexPageWithDefaultAndOtherLibrary) {
  std::string_view stored = embedded::Find(embedded::Dist(), "index.html")->data;
  {
    TestService svc;
    auto c = svc.Client();
    for (std::string_view coding : {"br", "gzip"}) {
      auto r = c.Get("/", {{"Accept-Encoding", std::string(coding)}});
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.Header("Vary"), "Accept-Encoding");
      EXPECT_EQ(r.Header("Content-Encoding"), coding);
      EXPECT_TRUE(decoded(r) == stored);
    }
    auto plain = c.Get("/");
    EXPECT_EQ(plain.Header("Content-Encoding"), "");
    EXPECT_TRUE(plain.body == stored);
  }
  TestServiceOptions o;
  o.env["OSTRELLE_LIB"] = "https://cdn.example.org/lib";
  TestService other(o);
  auto r = other.Client().Get("/", {{"Accept-Encoding", "br, gzip"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Encoding"), "");
  EXPECT_EQ(r.Header("Vary"), "Accept-Encoding");
  EXPECT_NE(r.body.find("https://cdn.example.org/lib/dist/index.css"), std::string::npos);
}

void largeRoutes(app::Service& svc) {
  const api::Pipeline& p = *svc.runtime().pipeline;
  svc.router().Route("/t", [&](http::Router& t) {
    t.Get("/large", p.ToJSONResponse([](http::Request&) {
      Json rows = Json::array();
      for (int i = 0; i < 2000; ++i)
        rows.push_back({{"id", "wb-" + std::to_string(i)}, {"name", "Quarterly <report> & plan"}});
      return Result::Value(std::move(rows));
    }));
    t.Get("/small", p.ToJSONResponse([](http::Request&) { return Result::Value(Json{{"a", 1}}); }));
    t.Get("/largeerror", p.ToJSONResponse([](http::Request&) {
      return Result::Error(core::InvalidRequest(std::string(10000, 'x')));
    }));
  });
}

// The "_debug" timing may differ between two replies; everything else must be equal.
Json withoutTiming(const std::string& text) {
  Json j = Json::parse(text);
  j.erase("_debug");
  return j;
}

// A client elsewhere on the network: the test reaches the service through "a proxy" on
// loopback that names the client's address.
constexpr const char* kRemoteClient = "203.0.113.7";

TestServiceOptions behindProxy() {
  TestServiceOptions o;
  o.routes = largeRoutes;
  o.env["TRUSTED_PROXIES"] = "127.0.0.1";
  return o;
}

TEST(CompressedJsonTest, LargeRepliesGzipRoundTrip) {
  TestService svc(behindProxy());
  auto c = svc.Client();
  c.DefaultHeader("X-Forwarded-For", kRemoteClient);
  auto plain = c.Get("/t/large");
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.Header("Content-Encoding"), "");
  EXPECT_EQ(plain.Header("Content-Type"), "application/json");
  EXPECT_GT(plain.body.size(), 50000u);
  EXPECT_EQ(plain.Json()["data"].size(), 2000u);

  for (const char* accept : {"gzip", "gzip, deflate, br", "br;q=0.9, gzip;q=0.1"}) {
    SCOPED_TRACE(accept);
    auto gz = c.Get("/t/large", {{"Accept-Encoding", accept}});
    ASSERT_EQ(gz.status, 200);
    EXPECT_EQ(gz.Header("Content-Encoding"), "gzip");
    EXPECT_EQ(gz.Header("Vary"), "Accept-Encoding");
    EXPECT_EQ(gz.Header("Content-Type"), "application/json");
    EXPECT_EQ(gz.Header("Content-Length"), std::to_string(gz.body.size()));
    EXPECT_LT(gz.body.size() * 5, plain.body.size());
    std::string text = gunzip(gz.body);
    EXPECT_EQ(withoutTiming(text), withoutTiming(plain.body));
    EXPECT_FALSE(gz.SetCookie("csrf_token").empty()) << "the pipeline's cookie still comes";
  }
  // Not accepted: the reply as it always was.
  for (const char* accept : {"br", "gzip;q=0", "identity"}) {
    auto r = c.Get("/t/large", {{"Accept-Encoding", accept}});
    EXPECT_EQ(r.Header("Content-Encoding"), "") << accept;
    EXPECT_EQ(withoutTiming(r.body), withoutTiming(plain.body)) << accept;
  }
  // Refusals with a large text are compressed too, status unchanged.
  auto err = c.Get("/t/largeerror", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(err.status, 400);
  EXPECT_EQ(err.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(Json::parse(gunzip(err.body))["message"],
            "Invalid request (" + std::string(10000, 'x') + ")")
      << gunzip(err.body).substr(0, 200);
}

// A browser on the service's own machine (the desktop product) gets large replies as they
// are, whether it connects directly or through a proxy on this machine; the reply still says
// it varies by coding, for the caches between.
TEST(CompressedJsonTest, LoopbackClientsGetLargeRepliesUncompressed) {
  TestService svc(behindProxy());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* encoding;
  };
  const std::vector<Case> cases = {
      {"direct", {{"Accept-Encoding", "gzip"}}, ""},
      {"proxied for a loopback client", {{"Accept-Encoding", "gzip"}, {"X-Forwarded-For", "127.0.0.1"}}, ""},
      {"proxied for IPv6 loopback", {{"Accept-Encoding", "gzip"}, {"X-Forwarded-For", "::1"}}, ""},
      {"proxied for a remote client", {{"Accept-Encoding", "gzip"}, {"X-Forwarded-For", kRemoteClient}}, "gzip"},
      {"a 127/8 neighbour of the remote", {{"Accept-Encoding", "gzip"}, {"X-Forwarded-For", "128.0.0.1"}}, "gzip"},
  };
  auto c = svc.Client();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = c.Get("/t/large", k.headers);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Encoding"), k.encoding);
    EXPECT_EQ(r.Header("Vary"), "Accept-Encoding");
    std::string text = std::string(k.encoding).empty() ? r.body : gunzip(r.body);
    EXPECT_EQ(Json::parse(text)["data"].size(), 2000u);
  }
}

TEST(CompressedJsonTest, SmallRepliesAreNeverCompressed) {
  TestService svc(behindProxy());
  auto c = svc.Client();
  c.DefaultHeader("X-Forwarded-For", kRemoteClient);
  auto plain = c.Get("/t/small");
  auto asked = c.Get("/t/small", {{"Accept-Encoding", "gzip, br"}});
  EXPECT_EQ(asked.status, 200);
  EXPECT_EQ(asked.Header("Content-Encoding"), "");
  EXPECT_EQ(asked.Header("Vary"), "");
  EXPECT_EQ(asked.body, plain.body);
  auto init = c.Get("/view/api/app/init", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(init.Header("Content-Encoding"), "");
  EXPECT_EQ(init.status, 200);
}

}  // namespace
}  // namespace tessarine::testing
