// The two-factor codes: RFC 6238's own test vectors, the step of tolerance, and the texts an
// authenticator app reads.
#include "domain/two_factor.hpp"

#include <gtest/gtest.h>

namespace tessarine::domain {
namespace {

// RFC 6238, appendix B: the SHA-1 key and its eight-digit codes.
TEST(TotpTest, Rfc6238TestVectors) {
  const std::string key = "12345678901234567890";
  struct Case {
    std::time_t t;
    const char* code;
  };
  const Case cases[] = {
      {59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
      {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(TotpCode(key, k.t, 8), k.code) << k.t;
    // Six digits are the last six of the same value.
    EXPECT_EQ(TotpCode(key, k.t), std::string(k.code).substr(2)) << k.t;
  }
}

TEST(TotpTest, OneStepOfToleranceEitherWay) {
  const std::string key = "12345678901234567890";
  const std::time_t now = 1111111111;  // step 37037037
  struct Case {
    const char* what;
    std::time_t codeAt;
    std::optional<int64_t> step;
  };
  const Case cases[] = {
      {"this step", now, now / 30},
      {"the step before", now - 30, now / 30 - 1},
      {"the step after", now + 30, now / 30 + 1},
      {"two steps before", now - 60, std::nullopt},
      {"two steps after", now + 60, std::nullopt},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(TotpMatch(key, TotpCode(key, k.codeAt), now), k.step) << k.what;
  }
  std::string code = TotpCode(key, now);
  EXPECT_EQ(TotpMatch(key, code.substr(0, 3) + " " + code.substr(3), now), now / 30)
      << "a blank inside is ignored";
  for (const char* bad : {"", "12345", "1234567", "abcdef", "12345x"}) {
    EXPECT_EQ(TotpMatch(key, bad, now), std::nullopt) << bad;
  }
  EXPECT_EQ(TotpMatch("", code, now), std::nullopt) << "no secret matches nothing";
}

TEST(TotpTest, SecretAndUriAsAppsReadThem) {
  // RFC 4648's vectors, without padding.
  EXPECT_EQ(Base32("f"), "MY");
  EXPECT_EQ(Base32("foob"), "MZXW6YQ");
  EXPECT_EQ(Base32("foobar"), "MZXW6YTBOI");
  EXPECT_EQ(OtpAuthUri("Tessarine", "ann+x@example.test", "MZXW6YTBOI"),
            "otpauth://totp/Tessarine:ann%2Bx@example.test?secret=MZXW6YTBOI&issuer=Tessarine"
            "&algorithm=SHA1&digits=6&period=30");
}

}  // namespace
}  // namespace tessarine::domain
