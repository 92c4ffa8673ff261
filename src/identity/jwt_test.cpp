// Token parsing, JWK keys and signature checks.
//
// Case groups: Base64URL*, ParseJWT*, JWK*, Signature*.
#include "identity/jwt.hpp"

#include <gtest/gtest.h>

#include "identity/test_signer.hpp"

namespace tessarine::identity {
namespace {

using testing::OtherRSAKey;
using testing::SharedECKey;
using testing::SharedRSAKey;

// Checks the token code from the bottom up: base64url text, token splitting, keys and key sets,
// then signature verdicts. Tokens and JWKs come mostly from shared test signers, and malformed
// ones are built by hand or by altering a good one. Most cases are tables in which a row differs
// from a valid input in one respect, so a failure points at one rule.
TEST(JwtBase64URLTest, RoundTripsEveryLength) {
  struct Case {
    std::string bytes;
    std::string encoded;
  };
  // Lengths 0 to 4 cover each remainder modulo 3. The last row splits into the 6-bit values 62,
  // 63, 63, 62, which gives "-__-" and so exercises both characters peculiar to the URL alphabet.
  const Case cases[] = {
      {"", ""},        {"f", "Zg"},        {"fo", "Zm8"},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {std::string("\xfb\xff\xfe", 3), "-__-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64URLEncode(c.bytes), c.encoded) << c.encoded;
    EXPECT_EQ(Base64URLDecode(c.encoded), c.bytes) << c.encoded;
  }
  EXPECT_EQ(Base64URLDecode("Zg=="), "f");  // padding tolerated
}

TEST(JwtBase64URLTest, RefusesForeignCharactersAndImpossibleLengths) {
  // "+" and "/" belong to the standard alphabet, not this one. "Z" and "Zm9vY" leave one digit
  // over after groups of four, and the rest hold a space or a newline.
  for (std::string_view bad : {"Zm9v+A", "Zm9v/A", "Z", "Zm9vY", "a b", "Zm9v\n"}) {
    EXPECT_FALSE(Base64URLDecode(bad).has_value()) << bad;
  }
}

TEST(JwtParseTest, SplitsAWellFormedToken) {
  std::string token = SharedRSAKey().Sign({{"sub", "1"}}, "k1");
  auto jwt = ParseJWT(token);
  ASSERT_TRUE(jwt.has_value());
  EXPECT_EQ(jwt->header["alg"], "RS256");
  EXPECT_EQ(jwt->header["kid"], "k1");
  EXPECT_EQ(jwt->claims["sub"], "1");
  // The signed text runs up to the last dot, without the dot itself.
  EXPECT_EQ(jwt->signingInput, token.substr(0, token.rfind('.')));
  // An RSA signature is as long as the modulus, so 256 bytes means a 2048-bit key.
  EXPECT_EQ(jwt->signature.size(), 256u);
}

TEST(JwtParseTest, RefusesMalformedTokens) {
  std::string h = Base64URLEncode(R"({"alg":"RS256","kid":"k"})");
  std::string p = Base64URLEncode(R"({"sub":"1"})");
  // "c2ln" is valid base64url for "sig", so the rows ending in it fail for the fault noted beside
  // them and not for their signature.
  const std::string cases[] = {
      "",
      "abc",
      h + "." + p,                                   // two parts
      h + "." + p + ".c2ln.x",                       // four parts
      h + "." + p + ".c2l*",                         // signature not base64url
      Base64URLEncode("[1]") + "." + p + ".c2ln",    // header not an object
      h + "." + Base64URLEncode("\"s\"") + ".c2ln",  // payload not an object
      h + "." + Base64URLEncode("{") + ".c2ln",      // payload not JSON
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseJWT(c).has_value()) << c;
}

TEST(JwtJWKTest, MakesRSAAndECKeysFromTheirJWKs) {
  auto rsa = PublicKey::FromJWK(SharedRSAKey().JWK("r"));
  ASSERT_TRUE(rsa.has_value());
  EXPECT_EQ(rsa->type(), PublicKey::Type::kRSA);
  EXPECT_EQ(rsa->alg(), "RS256");
  auto ec = PublicKey::FromJWK(SharedECKey().JWK("e"));
  ASSERT_TRUE(ec.has_value());
  EXPECT_EQ(ec->type(), PublicKey::Type::kEC256);
}

TEST(JwtJWKTest, RefusesUnusableJWKs) {
  auto ec = SharedECKey().JWK("e");
  auto offCurve = ec;
  // The value has the right 32 bytes and passes the length test, so the refusal has to come from
  // the curve check made when OpenSSL builds the key.
  offCurve["y"] = Base64URLEncode(std::string(32, '\x01'));
  auto otherCurve = ec;
  otherCurve["crv"] = "P-384";
  // An "oct" key is neither RSA nor EC and reaches the final refusal in FromJWK.
  auto hmac = nlohmann::json{{"kty", "oct"}, {"k", "c2VjcmV0"}, {"kid", "h"}};
  auto rsaWrongAlg = SharedRSAKey().JWK("r");
  rsaWrongAlg["alg"] = "HS256";
  auto rsaNoN = SharedRSAKey().JWK("r");
  rsaNoN.erase("n");
  for (const auto& jwk : {offCurve, otherCurve, hmac, rsaWrongAlg, rsaNoN, nlohmann::json("x")}) {
    EXPECT_FALSE(PublicKey::FromJWK(jwk).has_value()) << jwk.dump();
  }
}

TEST(JwtJWKTest, KeySetKeepsOnlySigningKeysWithIds) {
  auto enc = SharedRSAKey().JWK("enc");
  enc["use"] = "enc";
  auto noKid = SharedECKey().JWK("x");
  noKid.erase("kid");
  // Five entries go in and two stay: one is for encryption, one has no "kid", and "junk" has an id
  // but no key type.
  KeySet keys = ParseJWKSet(testing::KeySetOf({SharedRSAKey().JWK("r"), SharedECKey().JWK("e"), enc,
                                               noKid, nlohmann::json{{"kid", "junk"}}}));
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys.contains("r"));
  EXPECT_TRUE(keys.contains("e"));
  // A bare array is not a key set object, and gives an empty set instead of an error.
  EXPECT_TRUE(ParseJWKSet(nlohmann::json::array()).empty());
}

// Each token against the set {"r": RSA key, "e": EC key}.
TEST(JwtSignatureTest, VerdictTable) {
  KeySet keys = ParseJWKSet(testing::KeySetOf({SharedRSAKey().JWK("r"), SharedECKey().JWK("e")}));
  nlohmann::json claims = {{"sub", "1"}};
  std::string good = SharedRSAKey().Sign(claims, "r");
  // Header and signature stay as they were; only the middle part is swapped, so the token still
  // parses and fails at the signature check.
  std::string tamperedPayload = good.substr(0, good.find('.') + 1) +
                                Base64URLEncode(R"({"sub":"2"})") + good.substr(good.rfind('.'));
  std::string flipped = good;
  // The fifth character from the end is altered because the last one is partly padding: 256 bytes
  // take 342 digits, and the final digit carries just 2 bits of data.
  flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';
  // An HMAC token whose secret is the RSA key's public JWK text: the classic confusion.
  std::string hs = SharedRSAKey().Sign(claims, "r", "HS256");
  struct Case {
    const char* name;
    std::string token;
    JWTVerdict want;
  };
  // The HS256 and "none" rows name the existing key "r", yet stop at the algorithm test before any
  // lookup. The row signed by another key passes every test on the header and fails only in the
  // cryptographic check.
  const Case cases[] = {
      {"RS256 by the RSA key", good, JWTVerdict::kOk},
      {"ES256 by the EC key", SharedECKey().Sign(claims, "e"), JWTVerdict::kOk},
      {"RS256 naming the EC key", SharedRSAKey().Sign(claims, "e"), JWTVerdict::kAlgorithm},
      {"ES256 naming the RSA key", SharedECKey().Sign(claims, "r"), JWTVerdict::kAlgorithm},
      {"HS256", hs, JWTVerdict::kAlgorithm},
      {"none", SharedRSAKey().Sign(claims, "r", "none"), JWTVerdict::kAlgorithm},
      {"unknown kid", SharedRSAKey().Sign(claims, "zz"), JWTVerdict::kUnknownKey},
      {"signed by another key", OtherRSAKey().Sign(claims, "r"), JWTVerdict::kBadSignature},
      {"payload changed", tamperedPayload, JWTVerdict::kBadSignature},
      {"signature changed", flipped, JWTVerdict::kBadSignature},
  };
  for (const auto& c : cases) {
    auto jwt = ParseJWT(c.token);
    // Each token must parse, so that the refusal is shown to come from verification.
    ASSERT_TRUE(jwt.has_value()) << c.name;
    EXPECT_EQ(VerifyJWTSignature(*jwt, keys), c.want) << c.name;
  }
}

TEST(JwtSignatureTest, TokenWithoutKidOrAlgIsRefused) {
  KeySet keys = ParseJWKSet(testing::KeySetOf({SharedRSAKey().JWK("r")}));
  std::string p = Base64URLEncode(R"({"sub":"1"})");
  // The placeholder signature is never examined, since both tokens are refused on their headers.
  auto noKid = ParseJWT(Base64URLEncode(R"({"alg":"RS256"})") + "." + p + ".c2ln");
  auto noAlg = ParseJWT(Base64URLEncode(R"({"kid":"r"})") + "." + p + ".c2ln");
  ASSERT_TRUE(noKid && noAlg);
  EXPECT_EQ(VerifyJWTSignature(*noKid, keys), JWTVerdict::kUnknownKey);
  // The missing "alg" is noticed first, although "r" is in the set.
  EXPECT_EQ(VerifyJWTSignature(*noAlg, keys), JWTVerdict::kMalformed);
}

TEST(JwtSignatureTest, ES256SignatureMustBeTheRawSixtyFourByteForm) {
  auto key = PublicKey::FromEVP(SharedECKey().pkey());
  ASSERT_TRUE(key.has_value());
  std::string sig = SharedECKey().RawSignature("input");
  EXPECT_TRUE(key->Verify("ES256", "input", sig));
  // One byte short fails the length test before OpenSSL sees the signature.
  EXPECT_FALSE(key->Verify("ES256", "input", sig.substr(0, 63)));
  EXPECT_FALSE(key->Verify("ES256", "other", sig));
  // The same valid signature is refused because RS256 does not fit an EC key.
  EXPECT_FALSE(key->Verify("RS256", "input", sig));
}

}  // namespace
}  // namespace tessarine::identity
