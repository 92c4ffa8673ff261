// The Google ID-token verifier, its HTTPS key source and the sign-in operations.
#include "identity/google.hpp"

#include <cstdio>
#include <stdexcept>

#include "core/log.hpp"
#include "core/util.hpp"
#include "db/db.hpp"
#include "domain/users.hpp"
#include "http/fetch.hpp"

namespace tessarine::identity {

namespace {

constexpr size_t kMaxKeySetBytes = 1 << 20;

// The claims as one "key=value" listing on standard output.
void printClaims(const nlohmann::json& claims) {
  std::string line = "claims:";
  for (const auto& [key, value] : claims.items()) {
    line += ' ';
    line += key;
    line += '=';
    line += value.is_string() ? value.get<std::string>() : value.dump();
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The issuer must be a JSON string and equal one of the two spellings exactly; a missing or
// non-string "iss" gives false instead of a JSON type error.
bool validIssuer(const nlohmann::json& claims) {
  auto it = claims.find("iss");
  return it != claims.end() && it->is_string() &&
         (*it == "accounts.google.com" || *it == "https://accounts.google.com");
}

}  // namespace

const core::Message& InvalidOAuthToken() {
  // Built once, on the first call, and kept for the rest of the program, so callers may hold the
  // reference.
  static const core::Message m = core::Refuse(core::Refusal::kInvalidOAuthToken);
  return m;
}

// The first max-age directive decides: if its value is malformed the result is nullopt, and later
// directives are not tried. `public, max-age="19204"` skips "public", drops the quotes and gives
// 19204 seconds.
std::optional<std::chrono::seconds> ParseMaxAge(std::string_view cacheControl) {
  for (std::string_view part : core::Split(cacheControl, ',')) {
    part = core::Trim(part);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos ||
        !core::EqualsIgnoreCase(core::Trim(part.substr(0, eq)), "max-age")) {
      continue;
    }
    std::string_view digits = core::Trim(part.substr(eq + 1));
    // The size test keeps a lone quote from counting as both its opening and closing one. An empty
    // quoted value becomes empty here and is refused below.
    if (digits.size() >= 2 && digits.front() == '"' && digits.back() == '"') {
      digits = digits.substr(1, digits.size() - 2);
    }
    // Nine digits give at most 999999999, so the sum below cannot overflow.
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    int64_t v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return std::chrono::seconds(v);
  }
  return std::nullopt;
}

KeyFetch HttpGoogleKeySource::Fetch() {
  http::FetchOptions options;
  options.url = url_;
  options.maxBytes = kMaxKeySetBytes;
  http::FetchResult r;
  // Both kinds of failure leave with the same prefix, which Verify puts in its log line: a 503
  // answer reads "google sign-in: google keys: status 503".
  try {
    r = http::Fetch(options);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("google keys: ") + e.what());
  }
  if (r.status != 200) throw std::runtime_error("google keys: status " + std::to_string(r.status));
  return KeyFetch{std::move(r.body), ParseMaxAge(r.cacheControl)};
}

GoogleVerifier::GoogleVerifier(std::shared_ptr<GoogleKeySource> source,
                               GoogleVerifierOptions options)
    : options_(std::move(options)), source_(std::move(source)) {}

void GoogleVerifier::SetKeySource(std::shared_ptr<GoogleKeySource> source) {
  // Waits for a fetch in flight, which would otherwise store the old source's keys after the reset
  // below. The order is fetchMutex_ before mutex_, as in keys(); reversing it in one place could
  // deadlock.
  std::lock_guard fetching(fetchMutex_);
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
  keys_.reset();
  lastFetch_.reset();
  expires_ = {};
}

int GoogleVerifier::Fetches() const {
  std::lock_guard lock(mutex_);
  return fetches_;
}

std::shared_ptr<const KeySet> GoogleVerifier::keys(bool refresh) {
  // Reads guarded members, so it may be called only with mutex_ held. `refresh` matters only while
  // an unexpired set is kept; without one a fetch is due regardless of the interval.
  auto due = [&] {
    auto now = options_.Clock();
    if (!keys_ || now >= expires_) return true;
    return refresh && (!lastFetch_ || now - *lastFetch_ >= options_.MinRefetchInterval);
  };
  {
    std::lock_guard lock(mutex_);
    if (!due()) return keys_;
  }
  // One fetch at a time; whoever waited here finds the keys the other fetch brought.
  std::lock_guard fetching(fetchMutex_);
  std::shared_ptr<GoogleKeySource> source;
  {
    std::lock_guard lock(mutex_);
    // Asked again because the thread that held fetchMutex_ may have just fetched. Its lastFetch_
    // also turns down a waiting refresh, so several tokens naming the same unknown key cause one
    // fetch.
    if (!due()) return keys_;
    source = source_;
    ++fetches_;
    // A failed fetch counts too, so that an unreachable endpoint is not asked on every
    // sign-in with an unknown key.
    lastFetch_ = options_.Clock();
  }
  if (!source) throw std::runtime_error("google keys: no key source");
  // Runs without mutex_, so threads whose cached keys are still good are not held up by the
  // network.
  KeyFetch fetched = source->Fetch();
  nlohmann::json jwks = nlohmann::json::parse(fetched.body, nullptr, /*allow_exceptions=*/false);
  auto set = std::make_shared<const KeySet>(ParseJWKSet(jwks));
  // Nothing is stored until fetching and parsing are over: an exception on the way leaves the
  // earlier set and its expiry as they were.
  std::lock_guard lock(mutex_);
  keys_ = set;
  // Counted from the end of the fetch. An answer without max-age lasts MinRefetchInterval, 60
  // seconds by default; max-age=0 serves this call and is stale at the next.
  expires_ = options_.Clock() + fetched.maxAge.value_or(options_.MinRefetchInterval);
  return keys_;
}

std::optional<nlohmann::json> GoogleVerifier::Verify(std::string_view token,
                                                     std::string_view clientId) {
  if (clientId.empty()) return std::nullopt;
  auto jwt = ParseJWT(token);
  if (!jwt) return std::nullopt;
  try {
    // The shared_ptr returned by keys() lives to the end of the statement, so the set stays valid
    // even if another thread replaces keys_ meanwhile. An unknown key gets one retry; within the
    // refetch interval that retry may see the same set and fail again.
    JWTVerdict verdict = VerifyJWTSignature(*jwt, *keys(false));
    if (verdict == JWTVerdict::kUnknownKey) verdict = VerifyJWTSignature(*jwt, *keys(true));
    if (verdict != JWTVerdict::kOk) return std::nullopt;
  } catch (const std::exception& e) {
    log::Printf("google sign-in: {}", e.what());
    return std::nullopt;
  }
  const nlohmann::json& claims = jwt->claims;
  auto aud = claims.find("aud");
  // Only a single string is accepted as audience; an array is refused even if it contains the
  // client id.
  if (aud == claims.end() || !aud->is_string() || aud->get<std::string>() != clientId) {
    return std::nullopt;
  }
  auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return std::nullopt;
  auto now = std::chrono::duration<double>(options_.Clock().time_since_epoch()).count();
  // No leeway: with "exp" 1000 the token passes at 999.5 and is refused at 1000.0.
  if (!(exp->get<double>() > now)) return std::nullopt;
  if (!validIssuer(claims)) return std::nullopt;
  return claims;
}

core::SessionUser claimsToSessionUser(const GoogleSignIn& g, const core::Context& ctx,
                                      const nlohmann::json& claims) {
  // A claim that is absent or not a string gets the same refusal as a token that does not verify.
  // An empty string passes.
  auto text = [&](const char* key) {
    auto it = claims.find(key);
    if (it == claims.end() || !it->is_string()) throw core::ApiError(InvalidOAuthToken());
    return it->get<std::string>();
  };
  std::string name = text("name");
  std::string email = text("email");
  auto verified = claims.find("email_verified");
  // Must be the JSON boolean true; the string "true" is refused.
  if (verified == claims.end() || !verified->is_boolean() || !verified->get<bool>()) {
    throw core::ApiError(InvalidOAuthToken());
  }
  std::string sub = text("sub");
  core::SessionUser user;
  user.Name = std::move(name);
  user.Email = std::move(email);
  user.EmailVerified = true;
  user.Iid = std::move(sub);
  // The account lookup acts for the user being signed in, who has no Id or Role yet; both are
  // filled from the account it returns.
  db::User account = domain::OAuthUserLogin(
      domain::Scope::FromContext(core::WithUserContext(user, ctx)), user, g.settings);
  user.Id = account.Id;
  user.Role = account.Role;
  return user;
}

core::SessionUser AuthenticateUser(const GoogleSignIn& g, const core::Context& ctx,
                                   std::string_view credential) {
  std::string clientId = g.settings.GoogleClientId.Get();
  // Refuses before the credential is parsed or any key is fetched.
  if (clientId.empty()) throw core::ApiError(InvalidOAuthToken());
  auto claims = g.verifier.Verify(credential, clientId);
  if (!claims) throw core::ApiError(InvalidOAuthToken());
  printClaims(*claims);
  return claimsToSessionUser(g, ctx, *claims);
}

api::Result AuthenticationHandler(const GoogleSignIn& g, http::Response& res, http::Request& req) {
  std::string credential;
  bool found = false;
  // Form values of the body come before those of the query, as the client posts a form.
  if (req.headers.Get("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    for (auto& [key, value] : http::ParseQuery(req.body)) {
      // The first "credential" field wins even when empty; the query is read only if the body has
      // none.
      if (key == "credential") {
        credential = value;
        found = true;
        break;
      }
    }
  }
  if (!found) credential = req.Query("credential");
  // The request carries the database and no user: the account signs itself in. A database
  // failure is answered by its kind, its text kept for the log.
  core::SessionUser user = AuthenticateUser(g, req.ctx, credential);
  // Reached only after every check has passed, since a refusal throws: a failed sign-in writes no
  // session.
  g.sealer.WriteSession(res, user);
  return api::Result::Value(core::ToJSON(user));
}

}  // namespace tessarine::identity
