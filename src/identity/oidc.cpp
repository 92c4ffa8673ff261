// OpenID Connect sign-in: discovery, keys, the code exchange, the ID token's checks and the
// two routes.
#include "identity/oidc.hpp"

#include <openssl/sha.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "core/log.hpp"
#include "core/settings_table.hpp"
#include "core/util.hpp"
#include "db/db.hpp"
#include "domain/external_accounts.hpp"
#include "domain/users.hpp"
#include "http/fetch.hpp"

namespace tessarine::identity {

namespace {

// Signs people in through an OpenID Connect provider with the authorization code flow and PKCE.
// The login route seals state, nonce, verifier, callback address and return path into a
// short-lived cookie and sends the browser to the provider; the callback route opens that cookie,
// matches the state, exchanges the code, verifies the ID token, finds the account and writes the
// session. OidcProvider caches the discovery document and the key set under two locks. Failures
// travel as OidcFailure, whose code reaches the browser and whose detail goes to the log.
constexpr const char* kFlowCookie = "oidc_flow";
constexpr const char* kFlowPath = "/oauth2/oidc/";
// Serves both as the cookie's max age and as the limit the callback checks against the sealed
// start time, so the limit does not rest on the browser dropping the cookie.
constexpr std::chrono::seconds kFlowLife{600};
constexpr size_t kMaxDocumentBytes = 1 << 20;

// The value of setting `name`: the environment, else config.json's member.
std::string setting(const core::Settings& settings, const nlohmann::json& file,
                    std::string_view name) {
  if (auto v = core::TextSettingIfSet(settings.env, name)) return *v;
  auto it = file.find(std::string(name));
  // A member that is not a string, such as a bare number, counts as unset.
  if (it != file.end() && it->is_string()) return it->get<std::string>();
  return {};
}

// A missing, unreadable or malformed file gives an empty object, not an error, so callers can look
// members up without checking first.
nlohmann::json readConfigFile(const core::Settings& settings) {
  if (settings.ConfigDir.empty()) return nlohmann::json::object();
  std::ifstream in(settings.ConfigDir / "config.json", std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream text;
  text << in.rdbuf();
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

// The host of an absolute URL ("https://a.example:8443/x" -> "a.example").
std::string hostOf(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  url = url.substr(start + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (size_t at = url.rfind('@'); at != std::string_view::npos) url = url.substr(at + 1);
  // An IPv6 host keeps its brackets and must be handled before the cut at the first colon:
  // "[::1]:8080" gives "[::1]", where that cut would leave "[".
  if (url.starts_with('[')) return std::string(url.substr(0, url.find(']') + 1));
  return std::string(url.substr(0, url.find(':')));
}

// Plain HTTP is allowed only to a provider on this machine.
bool loopback(std::string_view url) {
  std::string host = core::ToLower(hostOf(url));
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

using Fetcher = std::function<http::FetchResult(const http::FetchOptions&)>;

// The provider requests go through here, which sets the HTTPS rule and the 1 MiB size limit over
// whatever the caller put in the options. An empty fetcher means the real http::Fetch.
http::FetchResult fetch(const Fetcher& fetcher, http::FetchOptions options) {
  options.httpsOnly = !loopback(options.url);
  options.maxBytes = kMaxDocumentBytes;
  return fetcher ? fetcher(options) : http::Fetch(options);
}

nlohmann::json fetchJSON(const Fetcher& fetcher, const std::string& url, std::string_view what) {
  http::FetchOptions o;
  o.url = url;
  http::FetchResult r;
  try {
    r = fetch(fetcher, o);
  } catch (const std::runtime_error& e) {
    throw OidcFailure("oidc_unavailable", std::string(what) + ": " + e.what());
  }
  if (r.status != 200) {
    throw OidcFailure("oidc_unavailable",
                      std::string(what) + ": status " + std::to_string(r.status));
  }
  // With exceptions off, a parse error yields a discarded value, which is not an object and so
  // fails the same test as a JSON array or number.
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (!j.is_object()) throw OidcFailure("oidc_unavailable", std::string(what) + ": not JSON");
  return j;
}

// A missing member and one of another type both read as "", so callers test for emptiness alone.
// `j` must be an object.
std::string text(const nlohmann::json& j, std::string_view key) {
  auto it = j.find(std::string(key));
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string formEscape(std::string_view s) {
  std::string out;
  // The unsigned type matters: a negative char would give a negative index into the hex digits
  // below. Escaping goes byte by byte, so a space becomes %20 and the two UTF-8 bytes C3 A9 become
  // %C3%A9.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 15];
    }
  }
  return out;
}

// 32 bytes encode to 43 characters without padding, which is also the shortest PKCE verifier RFC
// 7636 allows.
std::string randomToken() { return Base64URLEncode(core::RandomBytes(32)); }

// The PKCE challenge hashes the verifier's text as sent later to the token endpoint, not the
// random bytes behind it.
std::string s256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64URLEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

int64_t seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

void redirect(http::Response& res, const std::string& location) {
  res.status = 302;
  res.headers.Set("Location", location);
  res.headers.Set("Cache-Control", "no-store");
  res.body.clear();
}

void failTo(http::Response& res, const OidcFailure& f, const http::Request& req) {
  log::AppLogger::Info("oidc sign-in failed",
                       {{"reason", f.code()}, {"detail", f.what()}, {"requestId", req.requestId}});
  // Only the short code goes into the address; the detail, which may quote the provider, stays in
  // the log entry above.
  redirect(res, "/?signin_error=" + formEscape(f.code()));
}

void setFlowCookie(http::Response& res, std::string value, int maxAge) {
  http::Cookie c;
  c.name = kFlowCookie;
  c.value = std::move(value);
  // A browser identifies a cookie by name and path among others, so setting and clearing must use
  // the same path to reach the same cookie.
  c.path = kFlowPath;
  c.maxAge = maxAge;
  c.httpOnly = true;
  c.secure = true;
  res.SetCookie(c);
}

// The token request must repeat the address used at the authorization step, so the login handler
// seals this result into the flow and the callback reads it from there instead of computing it
// again.
std::string redirectURIFor(const OidcConfig& config, const http::Request& req) {
  if (!config.RedirectURI.empty()) return config.RedirectURI;
  return req.scheme + "://" + req.host + "/oauth2/oidc/callback";
}

// The groups claim may be one string or an array; array entries that are not strings are skipped.
// Names must match exactly, case included, and with no admin groups configured nobody is an admin
// by group.
bool inAdminGroups(const OidcConfig& config, const nlohmann::json& claims) {
  if (config.AdminGroups.empty()) return false;
  auto it = claims.find(config.GroupsClaim);
  if (it == claims.end()) return false;
  std::vector<std::string> groups;
  if (it->is_string()) groups.push_back(it->get<std::string>());
  if (it->is_array()) {
    for (const auto& g : *it) {
      if (g.is_string()) groups.push_back(g.get<std::string>());
    }
  }
  for (const auto& g : groups) {
    for (const auto& admin : config.AdminGroups) {
      if (g == admin) return true;
    }
  }
  return false;
}

}  // namespace

OidcConfig OidcConfigFrom(const core::Settings& settings) {
  nlohmann::json file = readConfigFile(settings);
  OidcConfig c;
  c.Issuer = setting(settings, file, "OIDC_ISSUER");
  c.ClientId = setting(settings, file, "OIDC_CLIENT_ID");
  c.ClientSecret = setting(settings, file, "OIDC_CLIENT_SECRET");
  // An empty setting leaves the default that OidcConfig itself gives; the same holds for the
  // scopes and the groups claim.
  if (auto v = setting(settings, file, "OIDC_NAME"); !v.empty()) c.Name = v;
  if (auto v = setting(settings, file, "OIDC_SCOPES"); !v.empty()) c.Scopes = v;
  if (auto v = setting(settings, file, "OIDC_GROUPS_CLAIM"); !v.empty()) c.GroupsClaim = v;
  const std::string groups = setting(settings, file, "OIDC_ADMIN_GROUPS");
  // Blanks and empty entries fall away: "ops, admins,," gives "ops" and "admins".
  for (auto g : core::Split(groups, ',')) {
    auto t = core::Trim(g);
    if (!t.empty()) c.AdminGroups.emplace_back(t);
  }
  c.RedirectURI = setting(settings, file, "OIDC_REDIRECT_URI");
  return c;
}

OidcOptions OidcOptionsFrom(const core::Settings& settings) {
  OidcOptions o;
  // The cast drops the fraction: 1500 ms becomes 1 s, and anything below 1000 ms becomes 0, which
  // lets each refresh fetch again.
  o.MinRefetchInterval = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::milliseconds(core::WholeSetting(settings.env, "TESSARINE_OIDC_KEY_REFETCH_MS")));
  return o;
}

std::string SafeReturnPath(std::string_view path) {
  if (path.empty() || path.size() > 2000 || path[0] != '/') return "/";
  // Browsers read "//host" as an address on another host and treat a backslash like a slash, so
  // either in second place would lead off this site.
  if (path.size() > 1 && (path[1] == '/' || path[1] == '\\')) return "/";
  for (unsigned char c : path) {
    // Browsers drop tabs and line breaks inside a URL, so a tab between two slashes would turn
    // back into "//host".
    if (c < 0x20 || c == 0x7f || c == '\\') return "/";
  }
  return std::string(path);
}

OidcProvider::OidcProvider(OidcConfig config, OidcOptions options)
    : config_(std::move(config)), options_(std::move(options)) {}

// The cached document is returned by copy. fetchMutex_ lets one thread at a time go to the
// network, while mutex_ guards the fields for moments only, so readers of cached data do not wait
// for a fetch. Take fetchMutex_ before mutex_, as here and in keys(). A failure throws before
// anything is stored, so the next call tries again.
OidcProvider::Discovery OidcProvider::discovery() {
  {
    std::lock_guard lock(mutex_);
    if (discovery_) return *discovery_;
  }
  std::lock_guard fetching(fetchMutex_);
  {
    std::lock_guard lock(mutex_);
    // A thread that waited for fetchMutex_ finds the document stored by the one before it and need
    // not fetch again.
    if (discovery_) return *discovery_;
  }
  std::string base = config_.Issuer;
  while (!base.empty() && base.back() == '/') base.pop_back();
  nlohmann::json doc =
      fetchJSON(options_.Fetch, base + "/.well-known/openid-configuration", "discovery");
  Discovery d;
  d.issuer = text(doc, "issuer");
  d.authorizationEndpoint = text(doc, "authorization_endpoint");
  d.tokenEndpoint = text(doc, "token_endpoint");
  d.jwksURI = text(doc, "jwks_uri");
  d.userinfoEndpoint = text(doc, "userinfo_endpoint");
  if (d.issuer.empty() || d.authorizationEndpoint.empty() || d.tokenEndpoint.empty() ||
      d.jwksURI.empty()) {
    throw OidcFailure("oidc_unavailable", "discovery: a required member is missing");
  }
  // The browser, not fetch(), visits the authorization endpoint, so this is the one place its
  // scheme is checked. The userinfo endpoint is optional and meets the HTTPS rule when it is
  // fetched.
  for (const std::string* url : {&d.authorizationEndpoint, &d.tokenEndpoint, &d.jwksURI}) {
    if (!url->starts_with("https://") && !(url->starts_with("http://") && loopback(*url))) {
      throw OidcFailure("oidc_unavailable", "discovery: not an HTTPS address: " + *url);
    }
  }
  // The document must be the issuer's own (OpenID Connect Discovery, section 4.3).
  auto trimmed = [](std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  };
  // Trailing slashes are ignored here only; VerifyIdToken compares a token's "iss" with the
  // document's own spelling.
  if (trimmed(d.issuer) != trimmed(config_.Issuer)) {
    throw OidcFailure("oidc_unavailable", "discovery: the document names issuer " + d.issuer);
  }
  auto methods = doc.find("token_endpoint_auth_methods_supported");
  if (methods != doc.end() && methods->is_array()) {
    bool basic = false, post = false;
    for (const auto& m : *methods) {
      if (m == "client_secret_basic") basic = true;
      if (m == "client_secret_post") post = true;
    }
    // Basic wins when both methods are listed, and also when neither is; the secret goes into the
    // form only when post is listed without basic.
    d.basicAuth = basic || !post;
  }
  std::lock_guard lock(mutex_);
  discovery_ = d;
  return d;
}

// Requires a discovery() that has succeeded, since the stored document is read without a test.
// Without `refresh` a cached set is returned whatever its age. With it, a set fetched less than
// MinRefetchInterval ago is still returned, so tokens naming unknown keys cannot cause a fetch
// each. With an interval of 60 s and a fetch at 1000, a refresh at 1059 gets the cached set and
// one at 1060 fetches.
std::shared_ptr<const KeySet> OidcProvider::keys(bool refresh) {
  auto now = options_.Clock();
  {
    std::lock_guard lock(mutex_);
    if (keys_ && (!refresh || (lastFetch_ && now - *lastFetch_ < options_.MinRefetchInterval))) {
      return keys_;
    }
  }
  std::lock_guard fetching(fetchMutex_);
  {
    // Another thread may have fetched while this one waited.
    std::lock_guard lock(mutex_);
    if (keys_ && (!refresh || (lastFetch_ && now - *lastFetch_ < options_.MinRefetchInterval))) {
      return keys_;
    }
  }
  Discovery d;
  {
    std::lock_guard lock(mutex_);
    d = *discovery_;
  }
  nlohmann::json jwks = fetchJSON(options_.Fetch, d.jwksURI, "keys");
  // A new set replaces the old one instead of changing it, so a thread still verifying with the
  // old set keeps it alive through its own pointer.
  auto set = std::make_shared<const KeySet>(ParseJWKSet(jwks));
  std::lock_guard lock(mutex_);
  keys_ = set;
  lastFetch_ = now;
  ++keyFetches_;
  return keys_;
}

int OidcProvider::KeyFetches() const {
  std::lock_guard lock(mutex_);
  return keyFetches_;
}

std::string OidcProvider::AuthorizationURL(std::string_view state, std::string_view nonce,
                                           std::string_view codeChallenge,
                                           std::string_view redirectURI) {
  Discovery d = discovery();
  std::string url = d.authorizationEndpoint;
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "response_type=code&client_id=" + formEscape(config_.ClientId) +
         "&redirect_uri=" + formEscape(redirectURI) + "&scope=" + formEscape(config_.Scopes) +
         "&state=" + formEscape(state) + "&nonce=" + formEscape(nonce) +
         "&code_challenge=" + formEscape(codeChallenge) + "&code_challenge_method=S256";
  return url;
}

nlohmann::json OidcProvider::Exchange(std::string_view code, std::string_view verifier,
                                      std::string_view redirectURI) {
  Discovery d = discovery();
  http::FetchOptions o;
  o.url = d.tokenEndpoint;
  std::string form = "grant_type=authorization_code&code=" + formEscape(code) +
                     "&redirect_uri=" + formEscape(redirectURI) +
                     "&code_verifier=" + formEscape(verifier);
  // A client without a secret names itself in the form and relies on the PKCE verifier alone.
  if (config_.ClientSecret.empty()) {
    form += "&client_id=" + formEscape(config_.ClientId);
  } else if (d.basicAuth) {
    // RFC 6749 section 2.3.1: both parts form-encoded before they are joined.
    o.basicUser = formEscape(config_.ClientId);
    o.basicPassword = formEscape(config_.ClientSecret);
  } else {
    form += "&client_id=" + formEscape(config_.ClientId) +
            "&client_secret=" + formEscape(config_.ClientSecret);
  }
  o.postForm = std::move(form);
  http::FetchResult r;
  try {
    r = fetch(options_.Fetch, o);
  } catch (const std::runtime_error& e) {
    throw OidcFailure("oidc_unavailable", std::string("token endpoint: ") + e.what());
  }
  // The body is parsed before the status is judged, because an error answer names its reason
  // there: status 400 with "invalid_grant" becomes "oidc_code" with the detail "token endpoint:
  // status 400, invalid_grant".
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (r.status != 200 || !j.is_object()) {
    std::string error = j.is_object() ? text(j, "error") : std::string();
    throw OidcFailure(
        r.status >= 500 ? "oidc_unavailable" : "oidc_code",
        "token endpoint: status " + std::to_string(r.status) + (error.empty() ? "" : ", " + error));
  }
  return j;
}

// Checks the signature first and reads the claims only once it holds. Returns the claims, or
// throws "oidc_token" at the first check that fails; discovery and key fetches can also throw
// "oidc_unavailable".
nlohmann::json OidcProvider::VerifyIdToken(std::string_view idToken, std::string_view nonce) {
  auto fail = [](std::string detail) { return OidcFailure("oidc_token", "id token: " + detail); };
  auto jwt = ParseJWT(idToken);
  if (!jwt) throw fail("malformed");
  // Must come before keys(), which reads the document this call stores.
  Discovery d = discovery();
  auto verdict = VerifyJWTSignature(*jwt, *keys(false));
  // A provider that changed its keys signs with one the cached set lacks, so an unknown key id
  // earns one more try with refreshed keys. Other verdicts would not change and are final.
  if (verdict == JWTVerdict::kUnknownKey) verdict = VerifyJWTSignature(*jwt, *keys(true));
  switch (verdict) {
    case JWTVerdict::kOk:
      break;
    case JWTVerdict::kMalformed:
      throw fail("malformed");
    case JWTVerdict::kAlgorithm:
      throw fail("algorithm not allowed");
    case JWTVerdict::kUnknownKey:
      throw fail("signed with a key the provider does not publish");
    case JWTVerdict::kBadSignature:
      throw fail("bad signature");
  }
  const nlohmann::json& c = jwt->claims;
  if (text(c, "iss") != d.issuer) throw fail("issuer " + text(c, "iss"));
  auto aud = c.find("aud");
  bool audOk = false;
  size_t audiences = 0;
  if (aud != c.end() && aud->is_string()) {
    audiences = 1;
    audOk = aud->get<std::string>() == config_.ClientId;
  } else if (aud != c.end() && aud->is_array()) {
    audiences = aud->size();
    for (const auto& a : *aud) audOk = audOk || (a.is_string() && a == config_.ClientId);
  }
  if (!audOk) throw fail("audience is another client's");
  std::string azp = text(c, "azp");
  // A token for several audiences must say which client it was issued to: ["app", "api"] without
  // "azp" is refused, while the single audience "app" passes without it. An "azp" that is present
  // must be this client in both cases.
  if ((audiences > 1 && azp.empty()) || (!azp.empty() && azp != config_.ClientId)) {
    throw fail("authorized party is another client");
  }
  int64_t now = seconds(options_.Clock());
  int64_t skew = options_.ClockSkew.count();
  auto exp = c.find("exp");
  // Allows just under 30 seconds past expiry: with now at 1000, an "exp" of 971 passes and 970 is
  // refused. A missing or non-numeric "exp" counts as expired.
  if (exp == c.end() || !exp->is_number() || exp->get<double>() <= static_cast<double>(now - 30)) {
    throw fail("expired");
  }
  auto iat = c.find("iat");
  // The distance counts in both directions, so a token from the future is refused like an old one;
  // a difference of exactly the allowed skew passes.
  if (iat == c.end() || !iat->is_number() ||
      std::abs(iat->get<double>() - static_cast<double>(now)) > static_cast<double>(skew)) {
    throw fail("issued too far from now");
  }
  // The emptiness test comes first because the callback passes "" when the flow holds no nonce,
  // and two empty values must not count as a match.
  if (text(c, "nonce").empty() || !core::ConstantTimeEquals(text(c, "nonce"), nonce)) {
    throw fail("nonce does not match");
  }
  if (text(c, "sub").empty()) throw fail("no subject");
  return c;
}

nlohmann::json OidcProvider::UserInfo(std::string_view accessToken, std::string_view subject) {
  Discovery d = discovery();
  // Having no endpoint or no access token is not a failure; the sign-in goes on with the ID
  // token's claims alone. A request that is made and fails does end it.
  if (d.userinfoEndpoint.empty() || accessToken.empty()) return nlohmann::json::object();
  http::FetchOptions o;
  o.url = d.userinfoEndpoint;
  o.bearerToken = std::string(accessToken);
  http::FetchResult r;
  try {
    r = fetch(options_.Fetch, o);
  } catch (const std::runtime_error& e) {
    throw OidcFailure("oidc_unavailable", std::string("userinfo: ") + e.what());
  }
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (r.status != 200 || !j.is_object()) {
    throw OidcFailure("oidc_unavailable", "userinfo: status " + std::to_string(r.status));
  }
  // Claims about anyone else are not taken (OpenID Connect Core, section 5.3.2).
  if (text(j, "sub") != subject) return nlohmann::json::object();
  return j;
}

void OidcLoginHandler(const OidcSignIn& s, http::Request& req, http::Response& res) {
  try {
    if (!s.provider) throw OidcFailure("oidc_off", "no provider is configured");
    std::string state = randomToken(), nonce = randomToken(), verifier = randomToken();
    std::string redirectURI = redirectURIFor(s.provider->Config(), req);
    // Comes before the cookie is set, since discovery may throw and a failed start should leave no
    // flow behind.
    std::string url = s.provider->AuthorizationURL(state, nonce, s256(verifier), redirectURI);
    nlohmann::json flow{{"s", state},
                        {"n", nonce},
                        {"v", verifier},
                        {"u", redirectURI},
                        {"r", SafeReturnPath(req.Query("returnTo"))},
                        {"t", seconds(std::chrono::system_clock::now())}};
    // The cookie is where the flow's values are kept between the two requests. A second sign-in
    // started in the same browser overwrites it, so the first one's callback then fails the state
    // check.
    setFlowCookie(res, s.sealer.encrypt(flow.dump()), static_cast<int>(kFlowLife.count()));
    redirect(res, url);
  } catch (const OidcFailure& f) {
    failTo(res, f, req);
  }
}

void OidcCallbackHandler(const OidcSignIn& s, http::Request& req, http::Response& res) {
  // The flow is good for one callback, whatever comes of it.
  auto cookie = req.Cookie(kFlowCookie);
  if (cookie) setFlowCookie(res, "", -1);
  try {
    if (!s.provider) throw OidcFailure("oidc_off", "no provider is configured");
    if (std::string error = req.Query("error"); !error.empty()) {
      throw OidcFailure("oidc_denied", "provider: " + error + " " + req.Query("error_description"));
    }
    std::optional<std::string> plain = cookie ? s.sealer.decrypt(*cookie) : std::nullopt;
    nlohmann::json flow = plain ? nlohmann::json::parse(*plain, nullptr, false) : nlohmann::json();
    if (!flow.is_object()) throw OidcFailure("oidc_state", "no sign-in under way in this browser");
    // A flow without a start time counts as started at 0 and so is too old. An age of exactly 600
    // seconds still passes.
    auto started = flow.value("t", int64_t{0});
    if (seconds(std::chrono::system_clock::now()) - started > kFlowLife.count()) {
      throw OidcFailure("oidc_state", "the sign-in took too long");
    }
    std::string state = req.Query("state");
    // Ties the callback to the browser that began the sign-in. An empty state is refused first, as
    // a flow without "s" would compare as "".
    if (state.empty() || !core::ConstantTimeEquals(state, flow.value("s", ""))) {
      throw OidcFailure("oidc_state", "state does not match");
    }
    std::string code = req.Query("code");
    if (code.empty()) throw OidcFailure("oidc_code", "no code");
    nlohmann::json tokens = s.provider->Exchange(code, flow.value("v", ""), flow.value("u", ""));
    nlohmann::json claims =
        s.provider->VerifyIdToken(text(tokens, "id_token"), flow.value("n", ""));
    // Providers that keep the ID token small give the person's details at userinfo.
    if (!claims.contains("email")) {
      // Asked only after the ID token has been verified, with its subject, so that the answer can
      // be matched to the same person.
      nlohmann::json info = s.provider->UserInfo(text(tokens, "access_token"), text(claims, "sub"));
      for (const char* key : {"email", "email_verified", "name", "preferred_username"}) {
        // Fills gaps only: a claim in the signed token wins over userinfo, and "iss" and "sub" are
        // not among the keys copied.
        if (info.contains(key) && !claims.contains(key)) claims[key] = info[key];
      }
      const std::string& groups = s.provider->Config().GroupsClaim;
      if (info.contains(groups) && !claims.contains(groups)) claims[groups] = info[groups];
    }

    domain::ExternalIdentity who;
    who.Issuer = text(claims, "iss");
    who.Subject = text(claims, "sub");
    who.Email = text(claims, "email");
    auto verified = claims.find("email_verified");
    // Some providers send the flag as text.
    who.EmailVerified = verified != claims.end() &&
                        (verified->is_boolean() ? verified->get<bool>()
                                                : (verified->is_string() && *verified == "true"));
    who.Name = text(claims, "name");
    if (who.Name.empty()) who.Name = text(claims, "preferred_username");
    who.Admin = inAdminGroups(s.provider->Config(), claims);

    db::User account;
    try {
      account = domain::ExternalUserLogin(
          domain::Scope::For(db::GetDB(req.ctx).database(), nullptr), who);
    } catch (const core::ApiError& e) {
      // An account refusal becomes a sign-in failure, so the browser is redirected with a code as
      // for other failures; a refusal without a code of its own shows as "oidc_account".
      std::string code = e.message().Code.empty() ? "oidc_account" : e.message().Code;
      throw OidcFailure(code, "account: " + e.message().Msg);
    }
    core::SessionUser user{account.Id, account.Name, account.Role, account.Email, false, ""};
    // Reached only after the token checks and the account lookup have passed; an earlier failure
    // leaves no new session.
    s.sealer.WriteSession(res, user);
    log::AppLogger::Info("oidc sign-in", {{"user", account.Id}, {"requestId", req.requestId}});
    // The path is checked again on the way out; a flow without one leads to "/".
    redirect(res, SafeReturnPath(flow.value("r", "/")));
  } catch (const OidcFailure& f) {
    failTo(res, f, req);
  } catch (const db::DbError& e) {
    failTo(res, OidcFailure("oidc_unavailable", std::string("database: ") + e.what()), req);
  }
}

}  // namespace tessarine::identity
