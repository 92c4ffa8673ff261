// The session cookie "zqv_session": the SessionUser as JSON with its issue time and a session
// identifier, sealed with AES-GCM (12-byte nonce fresh for every cookie, 16-byte tag) under
// the installation's session key. The cookie lives 8 hours at most, which the service
// enforces itself from the sealed issue time (a client may keep a cookie past its Max-Age).
// What the cookie says of the account (role, active or not) is checked against the database
// by the guards (account_check.hpp); a session ended by log-out is refused there too.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/session_user.hpp"
#include "core/settings.hpp"
#include "http/types.hpp"

namespace tessarine::identity {

// The life of a session: the cookie's Max-Age, and the age past which a sealed cookie is
// refused whatever the client kept.
inline constexpr std::chrono::seconds kSessionMaxAge{28800};

// An opened session cookie.
struct Session {
  core::SessionUser User;  // as sealed at sign-in
  // The session's identifier: 32 lowercase hex digits, fresh for every sign-in; names the
  // session when it is ended (log-out) and whatever else must be bound to one session.
  std::string Id;
  std::chrono::system_clock::time_point IssuedAt;
  // When the session lapses by age.
  std::chrono::system_clock::time_point Expires() const { return IssuedAt + kSessionMaxAge; }
};

class SessionSealer {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `key` must be 16, 24 or 32 bytes (AES-128/192/256); throws std::invalid_argument else.
  // `clock` gives the time sessions are issued and checked at (the system clock when empty).
  explicit SessionSealer(std::string key, Clock clock = {});

  // "hex(nonce):hex(ciphertext+tag)". Throws std::runtime_error if the random source fails.
  std::string encrypt(std::string_view plaintext) const;
  // The plaintext, or nullopt for anything that does not open (format, hex, nonce length,
  // tag). Parts after the second ":" are ignored.
  std::optional<std::string> decrypt(std::string_view text) const;

  // The cookie value of `user` issued at `issuedAt`: encrypt of {"id","name","role","email",
  // "iat","sid"} with "iat" the issue time in whole seconds since the Unix epoch and "sid"
  // the session identifier: `sessionId`, or a fresh random one when that is empty.
  std::string SealSession(const core::SessionUser& user,
                          std::chrono::system_clock::time_point issuedAt,
                          std::string_view sessionId = {}) const;
  // Sets the session cookie of a new session issued now (Path=/, Max-Age=28800, HttpOnly,
  // Secure, SameSite=Lax) and returns its new session identifier.
  std::string WriteSessionCookie(http::Response& res, const core::SessionUser& user) const;
  // The session of the first "zqv_session" cookie. Throws core::ApiError(LoginRequired) when
  // there is none, it does not open, it carries no issue time or no session identifier, or
  // it was issued kSessionMaxAge or longer ago; throws core::Error when the plaintext is
  // not a user. The account itself is not consulted. The session opened is kept in the
  // request (Request::memo): the request's later reads, and its CSRF token, are not worked
  // out again.
  Session ReadSession(const http::Request& req) const;
  // ReadSession(req).User.
  core::SessionUser ReadSessionCookie(const http::Request& req) const {
    return ReadSession(req).User;
  }
  core::SessionUser GetSessionUser(const http::Request& req) const {
    return ReadSessionCookie(req);
  }
  // The CSRF token of a session: HMAC-SHA-256 under the session key of the session
  // identifier, as 64 hex digits (the signed double-submit token: a value another site
  // can neither read nor make, and that no other session accepts).
  std::string CSRFToken(std::string_view sessionId) const;
  // The token for a reply to `req`: its session's when it carries a readable session, else
  // a fresh random one (bound to nothing, so no guard accepts it).
  std::string CSRFTokenFor(const http::Request& req) const;
  // True when the request's "X-CSRF-TOKEN" header and "csrf_token" cookie are both the
  // token of session `sessionId` (compared in constant time).
  bool ValidCSRF(const http::Request& req, std::string_view sessionId) const;

  // The session cookie of a new session, then its CSRF cookie. Failures are not reported.
  void WriteSession(http::Response& res, const core::SessionUser& user) const;
  // Expires the session cookie and the CSRF cookie.
  static void ClearSession(http::Response& res);
  // Expires the session cookie alone.
  static void ExpireSessionCookie(http::Response& res);
  // True when the request carries a session cookie, readable or not.
  static bool HasSessionCookie(const http::Request& req);

  // HMAC-SHA256 (lowercase hex) of `text` under a key derived from the session key for
  // `purpose`: a signature every instance sharing the session key can check.
  std::string Sign(std::string_view purpose, std::string_view text) const;

 private:
  // The session sealed in a cookie's text (see ReadSession).
  Session openSession(std::string_view cookie) const;
  // CSRFToken(sessionId), worked out once per request for the session its cookie opened to.
  std::string csrfTokenOf(const http::Request& req, std::string_view sessionId) const;

  std::string key_;
  Clock clock_;
};

// The session key: SECURE_SESSION_KEY (hex) when set; otherwise 32 random bytes generated once
// and kept hex-encoded in "<config>/session.key" (0600), so sessions survive restarts.
// Ends the process (fatal log) when the variable is not hexadecimal, or its length is not
// 16, 24 or 32 bytes, or the key file cannot be read or written.
// Safe when several processes (or threads) start at once on an empty folder: all of them
// get the one key that ends up in the file.
std::string LoadSessionKey(const core::Settings& settings);

namespace detail {
// LoadSessionKey with a test seam: `whileWriting` (when set) runs while this call's new key
// exists on disk but not yet under its final name, the moment another start may look.
std::string LoadSessionKey(const core::Settings& settings,
                           const std::function<void()>& whileWriting);
}  // namespace detail

}  // namespace tessarine::identity
