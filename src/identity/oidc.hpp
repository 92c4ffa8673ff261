// Sign-in through an OpenID Connect provider: the authorization code flow with PKCE (S256),
// `state` and `nonce`. The provider is found by discovery ("<issuer>/.well-known/
// openid-configuration"); its ID tokens are checked against its JWKS (RS256 or ES256; the
// keys are fetched again when a token names an unknown key, at most once a minute) and for
// "iss", "aud", "azp", "exp", "iat" and "nonce". The flow's secrets travel in one sealed,
// short-lived cookie, so any instance sharing the session key can finish a sign-in.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "http/fetch.hpp"
#include "http/types.hpp"
#include "identity/jwt.hpp"
#include "identity/session_cookie.hpp"

namespace tessarine::identity {

// The provider's settings: each from the environment variable of its name, else from the
// member of that name in config.json.
struct OidcConfig {
  std::string Issuer;                   // OIDC_ISSUER
  std::string ClientId;                 // OIDC_CLIENT_ID
  std::string ClientSecret;             // OIDC_CLIENT_SECRET; empty: a public client (PKCE alone)
  std::string Name = "Single sign-on";  // OIDC_NAME: the sign-in button's label
  std::string Scopes = "openid email profile";  // OIDC_SCOPES
  // OIDC_ADMIN_GROUPS (comma-separated): members are administrators at each sign-in;
  // the groups are read from the claim OIDC_GROUPS_CLAIM ("groups").
  std::vector<std::string> AdminGroups;
  std::string GroupsClaim = "groups";
  // OIDC_REDIRECT_URI: the callback address registered at the provider; empty: this
  // service's "/oauth2/oidc/callback" at the scheme and host of the sign-in request.
  std::string RedirectURI;

  bool Enabled() const { return !Issuer.empty() && !ClientId.empty(); }
};
OidcConfig OidcConfigFrom(const core::Settings& settings);

// Why a sign-in failed: `code` names the sentence the landing page shows, `detail` is for
// the log only (never a token, a code or the secret).
class OidcFailure : public std::runtime_error {
 public:
  OidcFailure(std::string code, std::string detail)
      : std::runtime_error(detail), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

struct OidcOptions {
  std::chrono::seconds MinRefetchInterval{60};
  // How far "iat" may be from now, and the grace of "exp".
  std::chrono::seconds ClockSkew{300};
  std::function<std::chrono::system_clock::time_point()> Clock = [] {
    return std::chrono::system_clock::now();
  };
  // Makes the provider's requests; empty: http::Fetch (tests answer from memory).
  std::function<http::FetchResult(const http::FetchOptions&)> Fetch;
};

// The defaults, with MinRefetchInterval from TESSARINE_OIDC_KEY_REFETCH_MS (whole
// milliseconds, rounded down to seconds; core/settings_table.hpp: unset, its default; not a
// whole number, the end of start-up).
OidcOptions OidcOptionsFrom(const core::Settings& settings);

// One provider: its discovery document and keys, cached. Addresses must be HTTPS, except on
// the loopback interface (a provider on the same machine). Thread-safe.
class OidcProvider {
 public:
  explicit OidcProvider(OidcConfig config, OidcOptions options = {});
  const OidcConfig& Config() const { return config_; }

  // The provider's authorization address for one sign-in. Throws OidcFailure
  // ("oidc_unavailable") when discovery fails.
  std::string AuthorizationURL(std::string_view state, std::string_view nonce,
                               std::string_view codeChallenge, std::string_view redirectURI);
  // The token endpoint's answer for `code`. Throws OidcFailure: "oidc_unavailable" when
  // the provider cannot be reached, "oidc_code" when it refuses the code.
  nlohmann::json Exchange(std::string_view code, std::string_view verifier,
                          std::string_view redirectURI);
  // The claims of a valid ID token for this client and `nonce`; throws OidcFailure
  // ("oidc_token") naming what failed.
  nlohmann::json VerifyIdToken(std::string_view idToken, std::string_view nonce);

  // The userinfo endpoint's claims for `accessToken`, when the provider has one and its
  // answer is about `subject`; an empty object otherwise. Throws OidcFailure
  // ("oidc_unavailable") when the endpoint fails.
  nlohmann::json UserInfo(std::string_view accessToken, std::string_view subject);

  // How many times the key set was fetched (for tests of the cache).
  int KeyFetches() const;

 private:
  struct Discovery {
    std::string issuer, authorizationEndpoint, tokenEndpoint, jwksURI, userinfoEndpoint;
    bool basicAuth = true;  // client_secret_basic, else client_secret_post
  };
  Discovery discovery();
  std::shared_ptr<const KeySet> keys(bool refresh);

  const OidcConfig config_;
  const OidcOptions options_;
  std::mutex fetchMutex_;  // serialises fetches
  mutable std::mutex mutex_;
  std::optional<Discovery> discovery_;                              // guarded by mutex_
  std::shared_ptr<const KeySet> keys_;                              // guarded by mutex_
  std::optional<std::chrono::system_clock::time_point> lastFetch_;  // guarded by mutex_
  int keyFetches_ = 0;                                              // guarded by mutex_
};

// What the sign-in routes need; outlives every request. `provider` is null when no
// provider is configured.
struct OidcSignIn {
  const core::Settings& settings;
  const SessionSealer& sealer;
  std::shared_ptr<OidcProvider> provider;
};

// GET "/oauth2/oidc/login?returnTo=<path>": a new flow (its cookie) and a redirect to the
// provider. Failures redirect to the landing page with "?signin_error=<code>".
void OidcLoginHandler(const OidcSignIn& s, http::Request& req, http::Response& res);
// GET "/oauth2/oidc/callback": checks the flow, exchanges the code, verifies the ID token,
// finds or makes the account, writes the session and redirects to the path the person came
// from. Every failure is logged ("oidc sign-in failed", with its detail) and redirects to
// the landing page with "?signin_error=<code>".
void OidcCallbackHandler(const OidcSignIn& s, http::Request& req, http::Response& res);

// `path` when it is a path of this service ("/" followed by anything but "/" or "\"),
// else "/".
std::string SafeReturnPath(std::string_view path);

}  // namespace tessarine::identity
