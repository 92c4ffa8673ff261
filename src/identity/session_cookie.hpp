// The session cookie "zqv_session": the SessionUser as JSON, sealed with AES-GCM (12-byte
// nonce fresh for every cookie, 16-byte tag) under the installation's session key. The
// service keeps no session table; the cookie is trusted for its 8-hour life.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/session_user.hpp"
#include "core/settings.hpp"
#include "http/types.hpp"

namespace tessarine::identity {

class SessionSealer {
 public:
  // `key` must be 16, 24 or 32 bytes (AES-128/192/256); throws std::invalid_argument else.
  explicit SessionSealer(std::string key);

  // "hex(nonce):hex(ciphertext+tag)". Throws std::runtime_error if the random source fails.
  std::string encrypt(std::string_view plaintext) const;
  // The plaintext, or nullopt for anything that does not open (format, hex, nonce length,
  // tag). Parts after the second ":" are ignored.
  std::optional<std::string> decrypt(std::string_view text) const;

  // Sets the session cookie (Path=/, Max-Age=28800, HttpOnly, Secure).
  void WriteSessionCookie(http::Response& res, const core::SessionUser& user) const;
  // The user of the first "zqv_session" cookie. Throws core::ApiError(LoginRequired) when
  // there is none or it does not open; throws core::Error when the plaintext is not a user.
  core::SessionUser ReadSessionCookie(const http::Request& req) const;
  core::SessionUser GetSessionUser(const http::Request& req) const { return ReadSessionCookie(req); }
  // The session cookie, then a fresh CSRF cookie. Failures are not reported.
  void WriteSession(http::Response& res, const core::SessionUser& user) const;
  // Expires the session cookie and the CSRF cookie.
  static void ClearSession(http::Response& res);

 private:
  std::string key_;
};

// The session key: SECURE_SESSION_KEY (hex) when set; otherwise 32 random bytes generated once
// and kept hex-encoded in "<config>/session.key" (0600), so sessions survive restarts.
// Ends the process (fatal log) when the variable is not hexadecimal, or its length is not
// 16, 24 or 32 bytes, or the key file cannot be read or written.
std::string LoadSessionKey(const core::Settings& settings);

}  // namespace tessarine::identity
