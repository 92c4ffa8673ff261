// Google sign-in: the ID-token verifier (Google's published signing keys, fetched over
// HTTPS and cached) and the sign-in operations that turn a verified token into a session.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "api/pipeline.hpp"
#include "core/context.hpp"
#include "core/message.hpp"
#include "core/session_user.hpp"
#include "core/settings.hpp"
#include "identity/jwt.hpp"
#include "identity/session_cookie.hpp"

namespace tessarine::identity {

// The refusal of every credential that does not verify: "invalid_oauth_token".
const core::Message& InvalidOAuthToken();

// One answer of a key source: the JWK set text and how long it may be cached.
struct KeyFetch {
  std::string body;
  std::optional<std::chrono::seconds> maxAge;  // Cache-Control max-age, when given
};

// Where Google's signing keys come from. Fetch throws std::runtime_error on any failure.
// Implementations must be safe to call from several threads (the verifier serialises its
// own calls, but a source may be shared).
class GoogleKeySource {
 public:
  virtual ~GoogleKeySource() = default;
  virtual KeyFetch Fetch() = 0;
};

// Google's JWK endpoint over HTTPS with libcurl: HTTPS only, a 3-second connect and 5-second
// total time-out, status 200 required, at most 1 MiB read.
class HttpGoogleKeySource : public GoogleKeySource {
 public:
  static constexpr const char* kGoogleCertsURL = "https://www.googleapis.com/oauth2/v3/certs";
  explicit HttpGoogleKeySource(std::string url = kGoogleCertsURL) : url_(std::move(url)) {}
  KeyFetch Fetch() override;

 private:
  std::string url_;
};

// The "max-age" of a Cache-Control header value, when present and valid.
std::optional<std::chrono::seconds> ParseMaxAge(std::string_view cacheControl);

struct GoogleVerifierOptions {
  // Keys are refetched at most this often when a token names an unknown key, and a key set
  // without max-age is kept this long.
  std::chrono::seconds MinRefetchInterval{60};
  // The clock of expiry and caching.
  std::function<std::chrono::system_clock::time_point()> Clock = [] {
    return std::chrono::system_clock::now();
  };
};

// Verifies Google ID tokens: RS256 or ES256 signature by a key of the current set, "aud"
// equal to the client id, "exp" in the future, "iss" "accounts.google.com" or
// "https://accounts.google.com". Keys are cached for the max-age of the answer that brought
// them; a token naming an unknown key triggers a refetch, at most once per
// MinRefetchInterval. Thread-safe.
class GoogleVerifier {
 public:
  explicit GoogleVerifier(std::shared_ptr<GoogleKeySource> source,
                          GoogleVerifierOptions options = {});

  // The token's claims, or nullopt when it does not verify for `clientId` (an empty client
  // id verifies nothing). Failures of the key source count as not verified.
  std::optional<nlohmann::json> Verify(std::string_view token, std::string_view clientId);

  // Replaces the key source and forgets the cached keys.
  void SetKeySource(std::shared_ptr<GoogleKeySource> source);

  // How many times the key source was asked (for tests of the cache).
  int Fetches() const;

 private:
  // The current key set, fetching when the cache is empty or stale, or when `refresh` asks
  // for it and the last fetch is older than MinRefetchInterval. Throws on fetch failure.
  std::shared_ptr<const KeySet> keys(bool refresh);

  GoogleVerifierOptions options_;
  std::mutex fetchMutex_;  // serialises fetches
  mutable std::mutex mutex_;
  std::shared_ptr<GoogleKeySource> source_;                         // guarded by mutex_
  std::shared_ptr<const KeySet> keys_;                              // guarded by mutex_
  std::chrono::system_clock::time_point expires_{};                 // guarded by mutex_
  std::optional<std::chrono::system_clock::time_point> lastFetch_;  // guarded by mutex_
  int fetches_ = 0;                                                 // guarded by mutex_
};

// What Google sign-in needs; outlives every request.
struct GoogleSignIn {
  const core::Settings& settings;
  GoogleVerifier& verifier;
  const SessionSealer& sealer;
};

// Verifies `credential` and signs its owner in: returns the SessionUser with the account's
// Id and Role and the token's name and e-mail. `ctx` must carry the database. Throws
// InvalidOAuthToken() for a credential that does not verify (or when no client id is set),
// and the refusals of the account lookup.
core::SessionUser AuthenticateUser(const GoogleSignIn& g, const core::Context& ctx,
                                   std::string_view credential);

// Reads "name", "email", "email_verified" (true) and "sub" and finds or makes the account.
core::SessionUser claimsToSessionUser(const GoogleSignIn& g, const core::Context& ctx,
                                      const nlohmann::json& claims);

// POST "/oauth2/redirect/google": the form field "credential" (query or form-encoded body),
// AuthenticateUser, then the session and CSRF cookies; the value is the SessionUser.
api::Result AuthenticationHandler(const GoogleSignIn& g, http::Response& res, http::Request& req);

}  // namespace tessarine::identity
