// Single sign-on without a network: the ID token's checks (a table of tokens), the key
// set's refetch at most once per interval, where a sign-in may return to, and the settings.
#include "identity/oidc.hpp"

#include <gtest/gtest.h>

#include <map>

#include "identity/test_signer.hpp"

namespace tessarine::identity {
namespace {

using testing::OtherRSAKey;
using testing::SharedECKey;
using testing::SharedRSAKey;

// One constant serves as the configured issuer, the discovery answer's "issuer", the base of the
// endpoint addresses and the tokens' "iss", so these agree unless a case changes one on purpose.
constexpr const char* kIssuer = "https://id.example.test";
constexpr const char* kClient = "bi-client";

// A provider answering from memory: discovery and the key set it is given.
struct FakeProvider {
  // Read at each key request, so assigning a new set after Make() changes what the next fetch
  // returns. The names "r1" and "e1" must match those passed to Sign.
  nlohmann::json keys = testing::KeySetOf({SharedRSAKey().JWK("r1"), SharedECKey().JWK("e1")});
  int keyFetches = 0;
  // Stands still until a test moves it, so the claims and the provider's clock agree to the second
  // however slowly the test runs.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();

  // Both lambdas hold `this`, so the fake must outlive the provider and stay at one address. The
  // tests declare it first, which destroys it last.
  std::unique_ptr<OidcProvider> Make() {
    OidcConfig c;
    c.Issuer = kIssuer;
    c.ClientId = kClient;
    OidcOptions o;
    o.Clock = [this] { return now; };
    o.Fetch = [this](const http::FetchOptions& f) {
      http::FetchResult r;
      r.status = 200;
      if (f.url == std::string(kIssuer) + "/.well-known/openid-configuration") {
        r.body = nlohmann::json{{"issuer", kIssuer},
                                {"authorization_endpoint", std::string(kIssuer) + "/auth"},
                                {"token_endpoint", std::string(kIssuer) + "/token"},
                                {"jwks_uri", std::string(kIssuer) + "/jwks"}}
                     .dump();
      } else if (f.url == std::string(kIssuer) + "/jwks") {
        ++keyFetches;
        r.body = keys.dump();
      } else {
        r.status = 404;
      }
      return r;
    };
    return std::make_unique<OidcProvider>(c, o);
  }

  int64_t Seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  }
  // Worked out from `now` at each call, so a token made after the clock was moved is fresh again,
  // with 300 seconds to run.
  nlohmann::json Claims() const {
    return {{"iss", kIssuer},         {"sub", "s1"},      {"aud", kClient},
            {"exp", Seconds() + 300}, {"iat", Seconds()}, {"nonce", "n1"}};
  }
};

TEST(OidcTest, IdTokenChecks) {
  FakeProvider fake;
  auto provider = fake.Make();
  const int64_t now = fake.Seconds();
  // Copies the valid claims and applies `changes` over them, so a refused case differs from an
  // accepted token only in the claims it lists. A null value removes the claim instead of storing
  // a null: {"exp", nullptr} gives a token without "exp".
  auto with = [&](nlohmann::json changes) {
    nlohmann::json c = fake.Claims();
    for (auto& [k, v] : changes.items()) {
      if (v.is_null()) {
        c.erase(k);
      } else {
        c[k] = v;
      }
    }
    return c;
  };
  // `nonce` is the value the caller expects, kept apart from the claim inside `token` so that the
  // two can disagree.
  struct Case {
    const char* what;
    std::string token;
    std::string nonce;
    bool valid;
  };
  // The "iat" cases lie 600 seconds either side of now, twice the default ClockSkew of 300. "no
  // nonce" also expects an empty nonce, so a missing claim must not pass as equal to it. The
  // unpublished key signs under the name "r1", so the key is found and the signature itself has to
  // fail.
  const Case cases[] = {
      {"RS256", SharedRSAKey().Sign(fake.Claims(), "r1"), "n1", true},
      {"ES256", SharedECKey().Sign(fake.Claims(), "e1"), "n1", true},
      {"audiences with this client as authorized party",
       SharedRSAKey().Sign(with({{"aud", {kClient, "other"}}, {"azp", kClient}}), "r1"), "n1",
       true},
      {"audiences without an authorized party",
       SharedRSAKey().Sign(with({{"aud", {kClient, "other"}}}), "r1"), "n1", false},
      {"another client's", SharedRSAKey().Sign(with({{"aud", "other"}}), "r1"), "n1", false},
      {"another authorized party", SharedRSAKey().Sign(with({{"azp", "other"}}), "r1"), "n1",
       false},
      {"another issuer", SharedRSAKey().Sign(with({{"iss", "https://evil.example"}}), "r1"), "n1",
       false},
      {"expired", SharedRSAKey().Sign(with({{"exp", now - 60}}), "r1"), "n1", false},
      {"no expiry", SharedRSAKey().Sign(with({{"exp", nullptr}}), "r1"), "n1", false},
      {"issued long ago", SharedRSAKey().Sign(with({{"iat", now - 600}}), "r1"), "n1", false},
      {"issued in the future", SharedRSAKey().Sign(with({{"iat", now + 600}}), "r1"), "n1", false},
      {"another nonce", SharedRSAKey().Sign(fake.Claims(), "r1"), "n2", false},
      {"no nonce", SharedRSAKey().Sign(with({{"nonce", nullptr}}), "r1"), "", false},
      {"no subject", SharedRSAKey().Sign(with({{"sub", nullptr}}), "r1"), "n1", false},
      {"signed by a key not published", OtherRSAKey().Sign(fake.Claims(), "r1"), "n1", false},
      {"an algorithm not allowed", SharedRSAKey().Sign(fake.Claims(), "r1", "HS256"), "n1", false},
      {"ES256 named with an RSA key", SharedRSAKey().Sign(fake.Claims(), "r1", "ES256"), "n1",
       false},
      {"not a token", "abc.def", "n1", false},
  };
  for (const auto& k : cases) {
    bool valid = true;
    std::string code;
    // Only OidcFailure counts as a refusal; another exception type escapes the loop and fails the
    // test.
    try {
      provider->VerifyIdToken(k.token, k.nonce);
    } catch (const OidcFailure& f) {
      valid = false;
      code = f.code();
    }
    EXPECT_EQ(valid, k.valid) << k.what;
    // The code tells a refused token from a provider that could not be reached, which would throw
    // as well.
    if (!k.valid) EXPECT_EQ(code, "oidc_token") << k.what;
  }
}

TEST(OidcTest, UnknownKeysAreFetchedAtMostOncePerInterval) {
  FakeProvider fake;
  auto provider = fake.Make();
  // This first check loads the key set and starts the interval; the counts below build on it,
  // hence ASSERT.
  ASSERT_NO_THROW(provider->VerifyIdToken(SharedRSAKey().Sign(fake.Claims(), "r1"), "n1"));
  EXPECT_EQ(fake.keyFetches, 1);

  // The provider rotates: a token with the new key, within the minute, is refused without
  // asking again.
  fake.keys = testing::KeySetOf({OtherRSAKey().JWK("r2")});
  fake.now += std::chrono::seconds(30);
  // Signs anew at each call, so the claims follow the moved clock and only the key can be the
  // reason for a refusal.
  auto rotated = [&] { return OtherRSAKey().Sign(fake.Claims(), "r2"); };
  EXPECT_THROW(provider->VerifyIdToken(rotated(), "n1"), OidcFailure);
  EXPECT_EQ(fake.keyFetches, 1);
  // Past the minute, the unknown key brings one fetch, and the token verifies.
  fake.now += std::chrono::seconds(31);
  // The clock is now 30 + 31 = 61 seconds past the first fetch. The refused attempt must not have
  // restarted the interval, or only 31 seconds would have passed and no fetch would be made.
  EXPECT_NO_THROW(provider->VerifyIdToken(rotated(), "n1"));
  EXPECT_EQ(fake.keyFetches, 2);
  EXPECT_NO_THROW(provider->VerifyIdToken(rotated(), "n1"));
  EXPECT_EQ(fake.keyFetches, 2) << "a known key needs no fetch";
}

TEST(OidcTest, ReturnsOnlyToAPathOfThisService) {
  struct Case {
    const char* given;
    const char* path;
  };
  // A path comes back unchanged, query and fragment included, or is replaced whole by "/"; nothing
  // is repaired. Browsers read "//host" and "/\host" as another host, and a line break could end
  // the redirect's header early.
  const Case cases[] = {
      {"/team/", "/team/"},
      {"/workbook/x?tab=2#top", "/workbook/x?tab=2#top"},
      {"", "/"},
      {"team/", "/"},
      {"//evil.example/", "/"},
      {"/\\evil.example", "/"},
      {"https://evil.example/", "/"},
      {"/a\r\nSet-Cookie: x", "/"},
      {"/a\\b", "/"},
  };
  for (const auto& k : cases) EXPECT_EQ(SafeReturnPath(k.given), k.path) << k.given;
}

TEST(OidcTest, SettingsFromTheEnvironmentWithTheirDefaults) {
  core::Settings s;
  s.env = core::Environment({{"OIDC_ISSUER", "https://id.example"},
                             {"OIDC_CLIENT_ID", "bi"},
                             {"OIDC_ADMIN_GROUPS", " bi-admins , ops ,"}});
  OidcConfig c = OidcConfigFrom(s);
  EXPECT_TRUE(c.Enabled());
  EXPECT_EQ(c.Name, "Single sign-on");
  EXPECT_EQ(c.Scopes, "openid email profile");
  EXPECT_EQ(c.GroupsClaim, "groups");
  // Names are trimmed and the empty piece after the last comma is dropped, so " bi-admins , ops ,"
  // gives two groups.
  EXPECT_EQ(c.AdminGroups, (std::vector<std::string>{"bi-admins", "ops"}));
  EXPECT_TRUE(c.ClientSecret.empty());
  // Replaces the whole environment, so the client id set above is gone and the issuer alone must
  // not enable sign-in.
  s.env =
      core::Environment(std::map<std::string, std::string>{{"OIDC_ISSUER", "https://id.example"}});
  EXPECT_FALSE(OidcConfigFrom(s).Enabled()) << "no client id";
}

}  // namespace
}  // namespace tessarine::identity
