// Accept-Encoding negotiation, gzip, and the file server's choice of a compressed variant.
#include "http/content_coding.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "http/static_files.hpp"

namespace tessarine::http {
namespace {

// Exercises the content codings from both ends: which coding a request header selects, what the
// compressor emits, and how a request body is decoded or refused. Compressed output is read back
// through zlib's own inflate, so the compressor is not judged by this project's decoder. The file
// server test feeds compressed variants into a server and checks which one goes out. Most tests
// walk a table of cases and add the case's input or name to a failure message.
std::string gunzip(std::string_view in) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib accept only a gzip wrapper, so a raw
  // deflate or zlib stream fails here.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out;
  char buf[16384];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  // inflate returns Z_OK while it makes progress. A complete stream ends the loop with
  // Z_STREAM_END; damaged or truncated input ends it with an error code, so it cannot spin.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out is the space left unused: with 384 left of 16384, 16000 bytes are appended.
    out.append(buf, sizeof(buf) - zs.avail_out);
  }
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

TEST(ContentCodingTest, ChoiceTable) {
  struct Case {
    std::string_view accept;
    Coding both;      // gzip and brotli on offer
    Coding gzipOnly;  // only gzip on offer
  };
  // Weight comes before preference: gzip at 1.0 beats brotli at 0.5, while at 0.5 each brotli
  // wins. The weight 0.0001 has four decimals where HTTP allows three, so that element is dropped
  // and identity remains.
  const Case cases[] = {
      {"", Coding::kIdentity, Coding::kIdentity},
      {"br", Coding::kBrotli, Coding::kIdentity},
      {"gzip", Coding::kGzip, Coding::kGzip},
      {"gzip, deflate, br", Coding::kBrotli, Coding::kGzip},
      {"gzip, deflate, br, zstd", Coding::kBrotli, Coding::kGzip},
      {"GZip, BR", Coding::kBrotli, Coding::kGzip},
      {"x-gzip", Coding::kGzip, Coding::kGzip},
      {"br;q=0, gzip", Coding::kGzip, Coding::kGzip},
      {"br, gzip;q=0", Coding::kBrotli, Coding::kIdentity},
      {"br;q=0, gzip;q=0", Coding::kIdentity, Coding::kIdentity},
      {"br;q=0.000, gzip;q=0.0", Coding::kIdentity, Coding::kIdentity},
      {"gzip;q=1.0, br;q=0.5", Coding::kGzip, Coding::kGzip},
      {"gzip;q=0.5, br;q=0.5", Coding::kBrotli, Coding::kGzip},
      {"gzip ; q=0.8 , br ; Q=0.9", Coding::kBrotli, Coding::kGzip},
      {"deflate, compress, identity", Coding::kIdentity, Coding::kIdentity},
      {"zstd", Coding::kIdentity, Coding::kIdentity},
      {"*", Coding::kBrotli, Coding::kGzip},
      {"*;q=0", Coding::kIdentity, Coding::kIdentity},
      {"gzip, *;q=0", Coding::kGzip, Coding::kGzip},
      {"identity;q=0", Coding::kIdentity, Coding::kIdentity},
      {"identity;q=0, gzip", Coding::kGzip, Coding::kGzip},
      // Malformed weights make their element count for nothing.
      {"br;q=2, gzip", Coding::kGzip, Coding::kGzip},
      {"br;q=abc", Coding::kIdentity, Coding::kIdentity},
      {"gzip;q=0.0001", Coding::kIdentity, Coding::kIdentity},
      {",, ;, gzip", Coding::kGzip, Coding::kGzip},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseCoding(c.accept, true, true), c.both) << c.accept;
    EXPECT_EQ(ChooseCoding(c.accept, true, false), c.gzipOnly) << c.accept;
    // With nothing on offer, even a header that names gzip or brotli has to give identity.
    EXPECT_EQ(ChooseCoding(c.accept, false, false), Coding::kIdentity) << c.accept;
  }
}

TEST(ContentCodingTest, GzipRoundTripAndStableOutput) {
  std::string text;
  // The rows differ only in their number, so even level 1 can be held to less than a quarter of
  // the original size.
  for (int i = 0; i < 5000; ++i) text += R"({"id":")" + std::to_string(i) + R"(","name":"row"},)";
  for (int level : {1, 6, 9}) {
    std::string gz = GzipCompress(text, level);
    EXPECT_LT(gz.size(), text.size() / 4) << level;
    EXPECT_EQ(gunzip(gz), text) << level;
    EXPECT_EQ(GzipCompress(text, level), gz) << "no time in the header";
  }
  // Empty input must still produce a whole stream with header and trailer, since gunzip insists on
  // reaching the stream's end.
  EXPECT_EQ(gunzip(GzipCompress("", 1)), "");
}

// A file server over a made-up tree: "a.js" has a smaller gzip variant and a brotli "variant"
// larger than the file itself, which must never be sent.
TEST(ContentCodingTest, FileServerSendsOnlySmallerVariants) {
  // Static storage keeps these bytes in place until the process ends, so views of them held by the
  // tables or a response stay valid.
  static const std::string js(1000, 'x');
  static const std::string gz = GzipCompress(js, 9);
  static const std::string bigBr(2000, 'b');
  const embedded::EmbeddedFile tree[] = {{"a.js", js}};
  // A variant is listed under the file's path plus ".br" or ".gz". The 2000 bytes under ".br" are
  // not real brotli; only their size matters against the 1000 of the original.
  const embedded::EmbeddedFile encoded[] = {{"a.js.br", bigBr}, {"a.js.gz", gz}};
  StaticFileServer files(tree, std::chrono::system_clock::now(), encoded);
  struct Case {
    std::string_view accept;
    std::string_view encoding;
    std::string_view body;
  };
  // "br" alone gets the plain file because its variant is larger, and "br, gzip" falls through to
  // gzip instead of giving up on compression.
  const Case cases[] = {
      {"br", "", js}, {"br, gzip", "gzip", gz}, {"gzip", "gzip", gz}, {"", "", js}};
  for (const Case& c : cases) {
    Request req;
    if (!c.accept.empty()) req.headers.Add("Accept-Encoding", std::string(c.accept));
    Response res;
    files.Serve("/a.js", req, res);
    EXPECT_EQ(res.status, 200) << c.accept;
    EXPECT_EQ(res.headers.Get("Content-Encoding"), c.encoding) << c.accept;
    // Expected on the uncoded replies too: a shared cache must not hand one client's form of the
    // file to a client that accepts other codings.
    EXPECT_EQ(res.headers.Get("Vary"), "Accept-Encoding") << c.accept;
    EXPECT_TRUE(res.hasStaticBody);
    EXPECT_EQ(res.staticBody, c.body) << c.accept;
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  }
  // Without a variant table the file server sends the files as they are.
  StaticFileServer plain(tree, std::chrono::system_clock::now());
  Request req;
  req.headers.Add("Accept-Encoding", "gzip");
  Response res;
  plain.Serve("/a.js", req, res);
  EXPECT_EQ(res.headers.Get("Content-Encoding"), "");
  EXPECT_EQ(res.staticBody, js);
}


// Request bodies: codings taken and refused, gzip members, damage of every kind, and the
// limit on the inflated size.
TEST(RequestBodyDecodingTest, OutcomeTable) {
  const std::string doc = R"({"content":{"rows":[1,2,3],"name":"x"}})";
  const std::string gz = GzipCompress(doc, 6);
  std::string flipped = gz;
  // The trailer is eight bytes, the CRC-32 and then the length, four each. Sixth from the end is
  // therefore the third CRC byte, and XOR with a nonzero value is sure to change it.
  flipped[gz.size() - 6] ^= 0x5a;  // inside the CRC-32 of the trailer
  struct Case {
    std::string coding;
    std::string body;
    BodyDecoding want;
    std::string decoded;  // when kOk
  } cases[] = {
      {"", doc, BodyDecoding::kOk, doc},
      {"identity", doc, BodyDecoding::kOk, doc},
      {"gzip", gz, BodyDecoding::kOk, doc},
      {" GZIP ", gz, BodyDecoding::kOk, doc},
      {"x-gzip", gz, BodyDecoding::kOk, doc},
      {"gzip", gz + GzipCompress("[4]", 1), BodyDecoding::kOk, doc + "[4]"},
      {"gzip", GzipCompress("", 6), BodyDecoding::kOk, ""},
      {"br", gz, BodyDecoding::kUnsupported, ""},
      {"deflate", gz, BodyDecoding::kUnsupported, ""},
      {"gzip, gzip", gz, BodyDecoding::kUnsupported, ""},
      {"gzip;q=1", gz, BodyDecoding::kUnsupported, ""},
      {"gzip", doc, BodyDecoding::kCorrupt, ""},
      {"gzip", "", BodyDecoding::kCorrupt, ""},
      {"gzip", gz.substr(0, gz.size() - 1), BodyDecoding::kCorrupt, ""},
      {"gzip", gz.substr(0, gz.size() / 2), BodyDecoding::kCorrupt, ""},
      {"gzip", gz.substr(0, 10), BodyDecoding::kCorrupt, ""},
      {"gzip", flipped, BodyDecoding::kCorrupt, ""},
      {"gzip", gz + "trailing", BodyDecoding::kCorrupt, ""},
      {"gzip", gz + std::string(4, '\0'), BodyDecoding::kCorrupt, ""},
  };
  for (const Case& c : cases) {
    // Decoding works in place, so each case gets a copy and c.body stays available for the
    // comparison after a refusal.
    std::string body = c.body;
    EXPECT_EQ(DecodeRequestBody(c.coding, body, 1 << 20), c.want) << c.coding;
    EXPECT_EQ(body, c.want == BodyDecoding::kOk ? c.decoded : c.body)
        << c.coding << ": decoded, or left as it was";
  }
}

TEST(RequestBodyDecodingTest, InflatedSizeCountsAgainstTheLimit) {
  const std::string big(3u << 20, 'a');  // 3 MiB of one byte: a few KB compressed
  const std::string gz = GzipCompress(big, 6);
  // The compressed form is far below the 1 MiB limit used in one case, so a refusal there can only
  // come from the inflated size.
  ASSERT_LT(gz.size(), size_t{64} << 10);
  struct Case {
    size_t limit;
    BodyDecoding want;
  } cases[] = {
      {big.size(), BodyDecoding::kOk},
      {big.size() - 1, BodyDecoding::kTooLarge},
      {size_t{1} << 20, BodyDecoding::kTooLarge},
      {0, BodyDecoding::kTooLarge},
  };
  for (const Case& c : cases) {
    std::string body = gz;
    EXPECT_EQ(DecodeRequestBody("gzip", body, c.limit), c.want) << c.limit;
    EXPECT_EQ(body.size(), c.want == BodyDecoding::kOk ? big.size() : gz.size()) << c.limit;
  }
  // Two members that each fit but together do not.
  std::string two = GzipCompress(std::string(600u << 10, 'b'), 6);
  // Each member inflates to 614,400 bytes, under the limit of 1,048,576, but the pair makes
  // 1,228,800. The count must therefore carry on from one member to the next.
  two += two;
  EXPECT_EQ(DecodeRequestBody("gzip", two, 1u << 20), BodyDecoding::kTooLarge);
}

// The ratio bound and the charging of the output as it grows.
TEST(RequestBodyDecodingTest, RatioAndBudget) {
  const std::string zeros(64u << 20, '0');  // compresses about 1000:1
  const std::string bomb = GzipCompress(zeros, 6);
  const std::string small(kRatioAllowance / 2, '0');  // within the allowance, whatever its ratio
  std::string honest;
  // Stepping by 7919 modulo 100003 scatters the numbers: i = 12 gives 95028 and i = 13 gives 2944.
  // The sequence repeats only after 100003 terms, about 589,000 bytes, well beyond deflate's 32
  // KiB window, so the text compresses modestly.
  for (uint64_t i = 0; honest.size() < (8u << 20); ++i) honest += std::to_string(i * 7919 % 100003) + ",";
  struct Case {
    const char* name;
    const std::string* text;
    size_t ratio;
    size_t budget;  // bytes the charge may take
    BodyDecoding want;
  } cases[] = {
      {"a bomb past the ratio", &zeros, 200, size_t{1} << 30, BodyDecoding::kTooLarge},
      {"the same with no ratio", &zeros, 0, size_t{1} << 30, BodyDecoding::kOk},
      {"a small run within the allowance", &small, 200, size_t{1} << 30, BodyDecoding::kOk},
      {"an honest document", &honest, 200, size_t{1} << 30, BodyDecoding::kOk},
      {"an honest document past the budget", &honest, 200, size_t{4} << 20,
       BodyDecoding::kOverBudget},
  };
  for (const Case& c : cases) {
    std::string body = c.text == &zeros ? bomb : GzipCompress(*c.text, 6);
    const std::string sent = body;
    size_t charged = 0, peakCharged = 0;
    // The limit of 256 MiB is above every text here, which leaves the ratio or the budget as the
    // only grounds for refusal.
    BodyDecodingLimits limits{.limit = size_t{256} << 20, .maxRatio = c.ratio,
                              .charge = [&](size_t n) {
                                // Tested before adding, so a refused charge leaves the total as it
                                // was.
                                if (charged + n > c.budget) return false;
                                charged += n;
                                peakCharged = std::max(peakCharged, charged);
                                return true;
                              }};
    EXPECT_EQ(DecodeRequestBody("gzip", body, limits), c.want) << c.name;
    if (c.want == BodyDecoding::kOk) {
      // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
      EXPECT_TRUE(body == *c.text) << c.name;
      // At least, not exactly: the buffer may be grown beyond the bytes finally decoded.
      EXPECT_GE(charged, c.text->size()) << c.name << ": every decoded byte is charged";
    } else {
      EXPECT_TRUE(body == sent) << c.name << ": left as it was";
    }
    if (c.ratio != 0 && c.text == &zeros) {
      // 8 MiB is an eighth of the full text, so decoding first and checking the ratio afterwards
      // would fail here.
      EXPECT_LT(peakCharged, size_t{8} << 20) << c.name << ": refused while still small";
    }
  }
}

}  // namespace
}  // namespace tessarine::http
