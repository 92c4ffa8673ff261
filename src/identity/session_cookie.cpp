// Sealing and opening of the session cookie, and the installation's session key.
#include "identity/session_cookie.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "api/pipeline.hpp"
#include "core/log.hpp"
#include "core/message.hpp"
#include "core/settings_table.hpp"
#include "core/util.hpp"

namespace tessarine::identity {

namespace {

constexpr std::string_view kSessionCookie = "zqv_session";

// What the session cookie of a request opened to, kept in the request (Request::memo) so that
// the head check, the guard and the reply's CSRF cookie open it once: the cookie's text, the
// sealer that opened it, the session, and its CSRF token once worked out.
struct OpenedSession {
  const void* sealer = nullptr;
  std::string cookie;
  Session session;
  std::string csrfToken;
};

OpenedSession* openedFor(const http::Request& req, const void* sealer, std::string_view cookie) {
  auto* kept = std::any_cast<OpenedSession>(&req.memo);
  return kept != nullptr && kept->sealer == sealer && kept->cookie == cookie ? kept : nullptr;
}

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// The plaintext member holding the issue time, in whole seconds since the Unix epoch.
constexpr const char* kIssuedAt = "iat";
// The plaintext member holding the session identifier.
constexpr const char* kSessionId = "sid";
constexpr size_t kSessionIdBytes = 16;
// Keeps the CSRF token's MAC apart from any other use of the session key.
constexpr std::string_view kCSRFLabel = "csrf_token\n";

int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Fetched from the provider once and kept for the life of the process: the built-in
// EVP_aes_*_gcm() objects would be looked up again at every use.
const EVP_CIPHER* cipherFor(size_t keySize) {
  static const EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  static const EVP_CIPHER* const aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-GCM", nullptr);
  static const EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  switch (keySize) {
    case 16: return aes128;
    case 24: return aes192;
    case 32: return aes256;
    default: return nullptr;
  }
}

auto* u8(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
auto* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

SessionSealer::SessionSealer(std::string key, Clock clock)
    : key_(std::move(key)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  if (cipherFor(key_.size()) == nullptr) {
    throw std::invalid_argument("crypto/aes: invalid key size " + std::to_string(key_.size()));
  }
}

std::string SessionSealer::encrypt(std::string_view plaintext) const {
  std::string nonce = core::RandomBytes(kNonceSize);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string sealed(plaintext.size() + kTagSize, '\0');
  int len = 0, fin = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), cipherFor(key_.size()), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(std::string_view(key_)), u8(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), u8(sealed), &len, u8(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), u8(sealed) + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          u8(sealed) + plaintext.size()) != 1) {
    throw std::runtime_error("session cookie: sealing failed");
  }
  return core::HexEncode(nonce) + ":" + core::HexEncode(sealed);
}

std::optional<std::string> SessionSealer::decrypt(std::string_view text) const {
  auto parts = core::Split(text, ':');
  if (parts.size() < 2) return std::nullopt;
  auto nonce = core::HexDecode(parts[0]);
  auto sealed = core::HexDecode(parts[1]);
  if (!nonce || !sealed || nonce->size() != kNonceSize || sealed->size() < kTagSize) {
    return std::nullopt;
  }
  size_t n = sealed->size() - kTagSize;
  std::string plain(n, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0, fin = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), cipherFor(key_.size()), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(std::string_view(key_)), u8(*nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), u8(plain), &len, u8(std::string_view(*sealed)),
                        static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, sealed->data() + n) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), u8(plain) + len, &fin) != 1) {
    return std::nullopt;
  }
  return plain;
}

std::string SessionSealer::SealSession(const core::SessionUser& user,
                                       std::chrono::system_clock::time_point issuedAt,
                                       std::string_view sessionId) const {
  auto j = core::ToJSON(user);
  j[kIssuedAt] = unixSeconds(issuedAt);
  j[kSessionId] = sessionId.empty() ? core::HexEncode(core::RandomBytes(kSessionIdBytes))
                                     : std::string(sessionId);
  return encrypt(j.dump());
}

std::string SessionSealer::WriteSessionCookie(http::Response& res,
                                              const core::SessionUser& user) const {
  std::string sessionId = core::HexEncode(core::RandomBytes(kSessionIdBytes));
  std::string value = SealSession(user, clock_(), sessionId);
  res.SetCookie(http::Cookie{std::string(kSessionCookie), value, "/",
                             static_cast<int>(kSessionMaxAge.count()), true, true});
  return sessionId;
}

std::string SessionSealer::CSRFToken(std::string_view sessionId) const {
  std::string message(kCSRFLabel);
  message += sessionId;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), u8(std::string_view(message)),
           message.size(), mac, &size) == nullptr) {
    throw std::runtime_error("csrf token: HMAC failed");
  }
  return core::HexEncode(std::string_view(reinterpret_cast<const char*>(mac), size));
}

std::string SessionSealer::csrfTokenOf(const http::Request& req,
                                       std::string_view sessionId) const {
  auto cookie = req.Cookie(kSessionCookie);
  OpenedSession* kept = cookie ? openedFor(req, this, *cookie) : nullptr;
  if (kept == nullptr || kept->session.Id != sessionId) return CSRFToken(sessionId);
  if (kept->csrfToken.empty()) kept->csrfToken = CSRFToken(sessionId);
  return kept->csrfToken;
}

std::string SessionSealer::CSRFTokenFor(const http::Request& req) const {
  try {
    if (req.Cookie(kSessionCookie)) return csrfTokenOf(req, ReadSession(req).Id);
  } catch (const std::exception&) {
    // No readable session: a token bound to nothing.
  }
  try {
    return core::HexEncode(core::RandomBytes(32));
  } catch (const std::exception&) {
    return {};
  }
}

bool SessionSealer::ValidCSRF(const http::Request& req, std::string_view sessionId) const {
  if (sessionId.empty() || !api::ValidateRequestCSRF(req)) return false;
  return core::ConstantTimeEquals(req.headers.Get("X-CSRF-TOKEN"), csrfTokenOf(req, sessionId));
}

Session SessionSealer::ReadSession(const http::Request& req) const {
  auto cookie = req.Cookie(kSessionCookie);
  if (!cookie) throw core::ApiError(core::LoginRequired());
  if (const OpenedSession* kept = openedFor(req, this, *cookie)) return kept->session;
  Session session = openSession(*cookie);
  req.memo = OpenedSession{this, std::move(*cookie), session, {}};
  return session;
}

Session SessionSealer::openSession(std::string_view cookie) const {
  auto plain = decrypt(cookie);
  if (!plain) throw core::ApiError(core::LoginRequired());
  try {
    auto j = nlohmann::json::parse(*plain);
    if (!j.is_object()) throw core::Error("json: cannot unmarshal into SessionUser");
    // The age is decided by the sealed issue time, not by the browser: a copied or kept
    // cookie lapses here too. A cookie without one cannot show its age and is not accepted.
    auto iat = j.find(kIssuedAt);
    if (iat == j.end() || !iat->is_number_integer()) throw core::ApiError(core::LoginRequired());
    if (unixSeconds(clock_()) - iat->get<int64_t>() >= kSessionMaxAge.count()) {
      throw core::ApiError(core::LoginRequired());
    }
    // Without an identifier a session could not be ended by log-out: such a cookie (sealed
    // before sessions had one) is asked to sign in again.
    auto sid = j.find(kSessionId);
    if (sid == j.end() || !sid->is_string() || sid->get_ref<const std::string&>().empty()) {
      throw core::ApiError(core::LoginRequired());
    }
    Session s;
    s.Id = sid->get<std::string>();
    s.IssuedAt = std::chrono::system_clock::time_point(std::chrono::seconds(iat->get<int64_t>()));
    s.User = core::SessionUserFromJSON(j);
    return s;
  } catch (const nlohmann::json::exception& e) {
    throw core::Error(e.what());
  }
}

void SessionSealer::WriteSession(http::Response& res, const core::SessionUser& user) const {
  try {
    std::string sessionId = WriteSessionCookie(res, user);
    api::WriteCSRFToken(res, CSRFToken(sessionId));
  } catch (const std::exception&) {
    return;
  }
}

void SessionSealer::ClearSession(http::Response& res) {
  res.SetCookie(http::Cookie{std::string(kSessionCookie), "", "/", -1, true, true});
  res.SetCookie(http::Cookie{"csrf_token", "", "/", -1, false, true});
}

void SessionSealer::ExpireSessionCookie(http::Response& res) {
  res.SetCookie(http::Cookie{std::string(kSessionCookie), "", "/", -1, true, true});
}

bool SessionSealer::HasSessionCookie(const http::Request& req) {
  return req.Cookie(kSessionCookie).has_value();
}

std::string SessionSealer::Sign(std::string_view purpose, std::string_view text) const {
  unsigned char derived[EVP_MAX_MD_SIZE], mac[EVP_MAX_MD_SIZE];
  unsigned int derivedLen = 0, macLen = 0;
  // One key per purpose, so that a signature made for one use is worth nothing in another.
  if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), u8(purpose), purpose.size(),
           derived, &derivedLen) == nullptr ||
      HMAC(EVP_sha256(), derived, static_cast<int>(derivedLen), u8(text), text.size(), mac,
           &macLen) == nullptr) {
    throw std::runtime_error("session key: signing failed");
  }
  return core::HexEncode(std::string_view(reinterpret_cast<const char*>(mac), macLen));
}

namespace {

std::string checkedKey(const std::string& hex, std::string_view source) {
  auto key = core::HexDecode(hex);
  if (!key) log::Fatal(key.error());
  if (cipherFor(key->size()) == nullptr) {
    log::Fatalf("{}: the session key must be 16, 24 or 32 bytes (32, 48 or 64 hex digits), not {}",
                source, key->size());
  }
  return *key;
}

}  // namespace

std::string LoadSessionKey(const core::Settings& settings) {
  return detail::LoadSessionKey(settings, nullptr);
}

std::string detail::LoadSessionKey(const core::Settings& settings,
                                   const std::function<void()>& whileWriting) {
  if (std::string hex = core::TextSetting(settings.env, "SECURE_SESSION_KEY"); !hex.empty()) {
    return checkedKey(hex, "SECURE_SESSION_KEY");
  }
  core::ConfigFile(settings);  // creates the folder
  auto path = settings.ConfigDir / "session.key";
  std::ifstream in(path);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    return checkedKey(std::string(core::Trim(text.str())), path.string());
  }
  std::string key = core::RandomBytes(32);
  std::string hex = core::HexEncode(key);
  // The key is written whole to a private file beside its final name and then linked into
  // place: link(2) never replaces an existing name, so when two processes start at once on
  // an empty folder the first link wins, the other reads the winner's complete key, and no
  // process ever sees a half-written file.
  std::string tmp = (settings.ConfigDir / "session.key.XXXXXX").string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) log::Fatalf("session key: create {}: {}", tmp, std::strerror(errno));
  bool ok = ::fchmod(fd, 0600) == 0 &&
            ::write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size()) &&
            ::fsync(fd) == 0;
  int writeErr = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    log::Fatalf("session key: write {}: {}", tmp, std::strerror(writeErr));
  }
  if (whileWriting) whileWriting();
  int linked = ::link(tmp.c_str(), path.c_str());
  int linkErr = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) {
    if (linkErr == EEXIST) return LoadSessionKey(settings, nullptr);
    log::Fatalf("session key: link {}: {}", path.string(), std::strerror(linkErr));
  }
  return key;
}

}  // namespace tessarine::identity
