// API tokens: long-lived credentials a person makes for scripts. Only the SHA-256 of a token
// is stored; the token itself is shown once, when it is made. A token acts as its owner with
// the owner's current role, within its scope ("read": GET only; "write": everything).
// Refusals are thrown as core::ApiError; database failures as db::DbError.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.hpp"
#include "db/time.hpp"
#include "domain/scope.hpp"

namespace tessarine::domain {

// The text every token begins with, and the length of the rest (256 random bits in
// unpadded URL-safe Base64).
inline constexpr std::string_view kApiTokenPrefix = "tsr_";
inline constexpr size_t kApiTokenDigits = 43;
// The longest life a token may be given, in days.
inline constexpr int kApiTokenMaxDays = 3650;
// A token's last use is written at most this often (a script that calls many times a
// second must not write at every call).
inline constexpr std::chrono::seconds kApiTokenTouchEvery{60};

// "token_not_found": no token of the caller (or, for an admin, of anyone) has that id.
core::Message ApiTokenNotFound();

// A token as it is listed: never the token or its hash.
struct ApiToken {
  std::string Id;
  std::string UserId;
  std::string UserName;   // filled in lists for admins
  std::string UserEmail;  // filled in lists for admins
  std::string Name;
  std::string Scope;  // "read" or "write"
  db::Time CreatedDate{};
  db::Time ExpiresDate{};
  std::optional<db::Time> LastUsedDate;
};

// What a new token is made of.
struct NewApiTokenRequest {
  std::string Name;       // 1 to 100 characters, no control characters (trimmed)
  std::string Scope;      // "read" or "write"
  int ExpiresInDays = 0;  // 1 to kApiTokenMaxDays
};

// A fresh token text: kApiTokenPrefix and kApiTokenDigits digits.
std::string NewApiTokenText();
// Whether `text` has the form of a token (prefix, length, alphabet).
bool LooksLikeApiToken(std::string_view text);
// The stored form of a token: lowercase hex of its SHA-256.
std::string HashApiToken(std::string_view token);

// Stores a new token of the scope's caller; returns it with the token text (shown once).
// Throws core::ApiError(InvalidInput(...)) naming "name", "scope" or "expiresInDays".
std::pair<ApiToken, std::string> CreateApiToken(const Scope& scope,
                                                const NewApiTokenRequest& request);

// The caller's tokens, newest first; `everyone` (admins): every account's tokens.
enum class TokenOwners { kCaller, kEveryone };
std::vector<ApiToken> ListApiTokens(const Scope& scope, TokenOwners owners);

// Removes token `id` of the caller (kEveryone: of anyone). Throws ApiTokenNotFound().
void RevokeApiToken(const Scope& scope, std::string_view id, TokenOwners owners);

// The owner a token acts for, as the account is now.
struct ApiTokenOwner {
  std::string TokenId;
  std::string Scope;
  std::string UserId, Name, Email, Role;
};
// The owner of the token `token` when it exists, has not expired at `now`, and its owner is
// active; nullopt otherwise. Records the use (at most every kApiTokenTouchEvery).
std::optional<ApiTokenOwner> FindApiTokenOwner(const Scope& scope, std::string_view token,
                                               db::Time now);

}  // namespace tessarine::domain
