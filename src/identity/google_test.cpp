// The Google ID-token verifier: claim checks, key caching and refetching.
//
// Case groups: GoogleMaxAge*, GoogleClaims*, GoogleKeyCache*.
#include "identity/google.hpp"

#include <gtest/gtest.h>

#include "identity/test_signer.hpp"

namespace tessarine::identity {
namespace {

using std::chrono::seconds;
using testing::KeySetOf;
using testing::LocalKeySource;
using testing::SharedECKey;
using testing::SharedRSAKey;

// Drives GoogleVerifier with locally signed tokens, a local key source and a clock that moves only
// when a test moves it. Claim tests vary one claim at a time against a fixed key set; cache tests
// step the clock to either side of a limit and count how often the source was asked. Keys are told
// apart by the identifiers given to JWK and Sign, such as "r" and "e".
constexpr const char* kClient = "client-1.apps.example";

// A settable clock for expiry and caching.
struct FakeClock {
  // The returned function refers to this object, so the clock must outlive the verifier using it
  // and must not be moved elsewhere.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::function<std::chrono::system_clock::time_point()> fn() {
    return [this] { return now; };
  }
};

// A complete set of claims that Verify accepts, expiring 600 seconds after `now`. Tests that
// advance the clock build a new token from its current time, so a refusal comes from the keys and
// not from expiry.
nlohmann::json claimsAt(std::chrono::system_clock::time_point now) {
  return {{"iss", "https://accounts.google.com"},
          {"aud", kClient},
          {"sub", "1001"},
          {"email", "ann@example.com"},
          {"email_verified", true},
          {"name", "Ann"},
          {"exp", std::chrono::duration_cast<seconds>(now.time_since_epoch()).count() + 600}};
}

// A max-age of 0 is a real answer and differs from nullopt, which makes the verifier fall back to
// its own interval. The cases also cover other directives around it, letter case, spaces and
// quotes.
TEST(GoogleMaxAgeTest, ReadsMaxAgeFromCacheControl) {
  struct Case {
    const char* header;
    std::optional<seconds> want;
  };
  const Case cases[] = {
      {"public, max-age=19742, must-revalidate, no-transform", seconds(19742)},
      {"max-age=0", seconds(0)},
      {"MAX-AGE = 60", seconds(60)},
      {"max-age=\"30\"", seconds(30)},
      {"no-cache", std::nullopt},
      {"max-age=abc", std::nullopt},
      {"max-age=", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseMaxAge(c.header), c.want) << c.header;
}

class GoogleClaimsTest : public ::testing::Test {
 protected:
  // Members are initialised in order of declaration, so the clock and the source must stand before
  // the verifier built from them.
  FakeClock clock;
  std::shared_ptr<LocalKeySource> source =
      std::make_shared<LocalKeySource>(KeySetOf({SharedRSAKey().JWK("r"), SharedECKey().JWK("e")}));
  GoogleVerifier verifier{source, {seconds(60), clock.fn()}};
};

// The set holds both keys at once, so each token must be matched to its key by the identifier it
// names.
TEST_F(GoogleClaimsTest, AcceptsTokensOfBothAlgorithmsAndBothIssuerForms) {
  auto claims = claimsAt(clock.now);
  EXPECT_TRUE(verifier.Verify(SharedRSAKey().Sign(claims, "r"), kClient).has_value());
  EXPECT_TRUE(verifier.Verify(SharedECKey().Sign(claims, "e"), kClient).has_value());
  claims["iss"] = "accounts.google.com";
  auto got = verifier.Verify(SharedRSAKey().Sign(claims, "r"), kClient);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)["email"], "ann@example.com");
}

TEST_F(GoogleClaimsTest, RefusesTokensWhoseClaimsDoNotFit) {
  auto base = claimsAt(clock.now);
  auto with = [&](const char* key, nlohmann::json value) {
    auto c = base;
    // A discarded JSON value serves as the mark for "remove this claim", which a null could not do
    // without ruling out null as a claim value.
    if (value.is_discarded()) {
      c.erase(key);
    } else {
      c[key] = std::move(value);
    }
    return c;
  };
  // Whole seconds, rounded down, so "expires now" is never later than the verifier's clock, which
  // keeps the fraction.
  auto now = std::chrono::duration_cast<seconds>(clock.now.time_since_epoch()).count();
  struct Case {
    const char* name;
    nlohmann::json claims;
  };
  const Case cases[] = {
      {"another audience", with("aud", "client-2")},
      {"audience as a list", with("aud", nlohmann::json::array({kClient}))},
      {"no audience", with("aud", nlohmann::json(nlohmann::json::value_t::discarded))},
      {"expired", with("exp", now - 1)},
      {"expires now", with("exp", now)},
      {"exp as text", with("exp", std::to_string(now + 600))},
      {"no exp", with("exp", nlohmann::json(nlohmann::json::value_t::discarded))},
      {"another issuer", with("iss", "https://accounts.example.com")},
      {"issuer over http", with("iss", "http://accounts.google.com")},
      {"no issuer", with("iss", nlohmann::json(nlohmann::json::value_t::discarded))},
  };
  // Every token here is properly signed by a published key, so only the claim checks can refuse
  // it.
  for (const auto& c : cases) {
    EXPECT_FALSE(verifier.Verify(SharedRSAKey().Sign(c.claims, "r"), kClient).has_value())
        << c.name;
  }
}

TEST_F(GoogleClaimsTest, RefusesEverythingWithoutAClientId) {
  EXPECT_FALSE(verifier.Verify(SharedRSAKey().Sign(claimsAt(clock.now), "r"), "").has_value());
  EXPECT_FALSE(verifier.Verify("not a token", kClient).has_value());
}

// With max-age 300, the keys fetched at 0 still serve at 299 seconds; at 300 the expiry is reached
// and the second fetch happens.
TEST(GoogleKeyCacheTest, KeepsKeysForMaxAgeThenFetchesAgain) {
  FakeClock clock;
  auto source = std::make_shared<LocalKeySource>(KeySetOf({SharedRSAKey().JWK("r")}), seconds(300));
  GoogleVerifier verifier(source, {seconds(60), clock.fn()});
  auto token = [&] { return SharedRSAKey().Sign(claimsAt(clock.now), "r"); };
  EXPECT_TRUE(verifier.Verify(token(), kClient));
  EXPECT_TRUE(verifier.Verify(token(), kClient));
  EXPECT_EQ(source->Fetches(), 1);
  clock.now += seconds(299);
  EXPECT_TRUE(verifier.Verify(token(), kClient));
  EXPECT_EQ(source->Fetches(), 1);
  clock.now += seconds(1);
  EXPECT_TRUE(verifier.Verify(token(), kClient));
  EXPECT_EQ(source->Fetches(), 2);
}

// The hour-long max-age keeps the set from expiring, so every fetch after the first comes from an
// unknown key.
TEST(GoogleKeyCacheTest, UnknownKeyRefetchesAtMostOncePerInterval) {
  FakeClock clock;
  auto source =
      std::make_shared<LocalKeySource>(KeySetOf({SharedRSAKey().JWK("r")}), seconds(3600));
  GoogleVerifier verifier(source, {seconds(60), clock.fn()});
  EXPECT_TRUE(verifier.Verify(SharedRSAKey().Sign(claimsAt(clock.now), "r"), kClient));
  EXPECT_EQ(source->Fetches(), 1);

  // Google rotates: the new key appears in the set; a token naming it brings a refetch.
  source->Publish(KeySetOf({SharedRSAKey().JWK("r"), SharedECKey().JWK("e2")}));
  // 61 seconds after the first fetch is past the 60-second interval, so the unknown "e2" may bring
  // a refetch.
  clock.now += seconds(61);
  EXPECT_TRUE(verifier.Verify(SharedECKey().Sign(claimsAt(clock.now), "e2"), kClient));
  EXPECT_EQ(source->Fetches(), 2);

  // Tokens naming keys nobody publishes do not make the verifier hammer the endpoint.
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(verifier.Verify(SharedRSAKey().Sign(claimsAt(clock.now), "forged"), kClient));
  }
  EXPECT_EQ(source->Fetches(), 2);
  // Exactly 60 seconds is enough for one more fetch, though the token is still refused.
  clock.now += seconds(60);
  EXPECT_FALSE(verifier.Verify(SharedRSAKey().Sign(claimsAt(clock.now), "forged"), kClient));
  EXPECT_EQ(source->Fetches(), 3);
}

// The 60-second interval stands in for the missing max-age: at 59 seconds the set is reused, at 60
// it is fetched again.
TEST(GoogleKeyCacheTest, WithoutMaxAgeKeysLastTheRefetchInterval) {
  FakeClock clock;
  auto source = std::make_shared<LocalKeySource>(KeySetOf({SharedRSAKey().JWK("r")}), std::nullopt);
  GoogleVerifier verifier(source, {seconds(60), clock.fn()});
  EXPECT_TRUE(verifier.Verify(SharedRSAKey().Sign(claimsAt(clock.now), "r"), kClient));
  clock.now += seconds(59);
  EXPECT_TRUE(verifier.Verify(SharedRSAKey().Sign(claimsAt(clock.now), "r"), kClient));
  EXPECT_EQ(source->Fetches(), 1);
  clock.now += seconds(1);
  EXPECT_TRUE(verifier.Verify(SharedRSAKey().Sign(claimsAt(clock.now), "r"), kClient));
  EXPECT_EQ(source->Fetches(), 2);
}

// Recovery needs no wait: the clock does not move between the two attempts, but with no keys
// cached a fetch is due despite the recent failure.
TEST(GoogleKeyCacheTest, UnreachableSourceVerifiesNothingAndRecovers) {
  FakeClock clock;
  auto source = std::make_shared<LocalKeySource>(KeySetOf({SharedRSAKey().JWK("r")}));
  source->SetFailing(true);
  GoogleVerifier verifier(source, {seconds(60), clock.fn()});
  EXPECT_FALSE(verifier.Verify(SharedRSAKey().Sign(claimsAt(clock.now), "r"), kClient));
  source->SetFailing(false);
  EXPECT_TRUE(verifier.Verify(SharedRSAKey().Sign(claimsAt(clock.now), "r"), kClient));
}

// The cached set would still be current, as the clock does not move. The "r" token is refused
// because the new source publishes only "e", which the last line then accepts.
TEST(GoogleKeyCacheTest, ReplacingTheSourceForgetsTheCachedKeys) {
  FakeClock clock;
  auto first = std::make_shared<LocalKeySource>(KeySetOf({SharedRSAKey().JWK("r")}));
  GoogleVerifier verifier(first, {seconds(60), clock.fn()});
  EXPECT_TRUE(verifier.Verify(SharedRSAKey().Sign(claimsAt(clock.now), "r"), kClient));
  verifier.SetKeySource(std::make_shared<LocalKeySource>(KeySetOf({SharedECKey().JWK("e")})));
  EXPECT_FALSE(verifier.Verify(SharedRSAKey().Sign(claimsAt(clock.now), "r"), kClient));
  EXPECT_TRUE(verifier.Verify(SharedECKey().Sign(claimsAt(clock.now), "e"), kClient));
}

}  // namespace
}  // namespace tessarine::identity
