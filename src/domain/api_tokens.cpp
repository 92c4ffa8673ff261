// API tokens: their making, listing, revocation and the look-up of a presented token.
#include "domain/api_tokens.hpp"

#include <openssl/sha.h>

#include "core/base64.hpp"
#include "core/util.hpp"
#include "db/db.hpp"
#include "db/entity.hpp"
#include "domain/fields.hpp"
#include "domain/audit.hpp"

namespace tessarine::domain {

namespace {

// Turns fresh random bytes into a token whose row holds only a digest, and turns a presented token
// back into the account it acts for. Creating and revoking each run in one transaction with their
// audit event, so neither lasts without the other. Look-up checks the text's form, hashes it and
// finds the row by digest, so making and finding a token must go through the same HashApiToken.
// Rows are read by column position, which ties each SELECT here to the code that reads it.
constexpr size_t kTokenNameMax = 100;

// The statements read the same on both engines: plain columns, "?" bindings, no dialect
// functions.
constexpr const char* kInsert =
    "INSERT INTO `user_token` (`id`, `user_id`, `name`, `scope`, `token_digest`, `created_date`, "
    "`expires_date`) VALUES (?, ?, ?, ?, ?, ?, ?)";
// The left join keeps tokens whose account row is absent; their name and email are then null and
// readToken makes them empty. The trailing space lets a WHERE or ORDER BY tail be appended
// directly.
constexpr const char* kListColumns =
    "SELECT t.`id`, t.`user_id`, u.`name`, u.`email`, t.`name`, t.`scope`, t.`created_date`, "
    "t.`expires_date`, t.`last_used_date` FROM `user_token` AS t LEFT JOIN `user` AS u ON "
    "u.`id` = t.`user_id` ";
// The id settles the order of tokens created at the same time, so repeated listings agree.
constexpr const char* kListMine = "WHERE t.`user_id` = ? ORDER BY t.`created_date` DESC, t.`id`";
constexpr const char* kListAll = "ORDER BY t.`created_date` DESC, t.`id`";
constexpr const char* kOneById = "WHERE t.`id` = ?";
// With the owner in the condition, another account's token deletes zero rows, which RevokeApiToken
// reports as not found.
constexpr const char* kDeleteMine = "DELETE FROM `user_token` WHERE `id` = ? AND `user_id` = ?";
constexpr const char* kDeleteAny = "DELETE FROM `user_token` WHERE `id` = ?";
// The inner join, unlike the one in kListColumns, drops a token without an account, so such a
// token finds no owner.
constexpr const char* kOwner =
    "SELECT t.`id`, t.`scope`, t.`expires_date`, t.`last_used_date`, u.`id`, u.`name`, "
    "u.`email`, u.`role`, u.`is_active` FROM `user_token` AS t JOIN `user` AS u ON u.`id` = "
    "t.`user_id` WHERE t.`token_digest` = ?";
constexpr const char* kTouch = "UPDATE `user_token` SET `last_used_date` = ? WHERE `id` = ?";

ApiToken readToken(const db::Row& row) {
  ApiToken t;
  t.Id = row.Text(0);
  t.UserId = row.Text(1);
  t.UserName = row.OptText(2).value_or("");
  t.UserEmail = row.OptText(3).value_or("");
  t.Name = row.Text(4);
  t.Scope = row.Text(5);
  t.CreatedDate = row.TimeAt(6);
  t.ExpiresDate = row.TimeAt(7);
  t.LastUsedDate = row.OptTime(8);
  return t;
}

// Accepts the URL-safe Base64 alphabet, not just decimal digits. Explicit ranges keep the answer
// independent of the locale.
bool isDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

core::Message ApiTokenNotFound() {
  return core::Refuse(core::Refusal::kTokenNotFound);
}

// 32 bytes are 256 bits, and at 6 bits a character they need 43 characters without padding.
// Changing the byte count means changing kApiTokenDigits too, or LooksLikeApiToken would reject
// new tokens.
std::string NewApiTokenText() {
  return std::string(kApiTokenPrefix) +
         core::Base64Encode(core::RandomBytes(32), core::Base64Alphabet::kURL, false);
}

bool LooksLikeApiToken(std::string_view text) {
  if (!text.starts_with(kApiTokenPrefix) ||
      text.size() != kApiTokenPrefix.size() + kApiTokenDigits) {
    return false;
  }
  for (char c : text.substr(kApiTokenPrefix.size())) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// Hashes the whole text, prefix included. No salt goes in, so the same token gives the same 64 hex
// characters each time and can be found by equality.
std::string HashApiToken(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  return core::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::pair<ApiToken, std::string> CreateApiToken(const Scope& scope,
                                                const NewApiTokenRequest& request) {
  const core::SessionUser& caller = scope.Caller();
  ApiToken t;
  t.Name = CleanName(request.Name, kTokenNameMax, "name");
  if (t.Name.empty()) throw core::ApiError(core::InvalidInput("name"));
  if (request.Scope != "read" && request.Scope != "write") {
    throw core::ApiError(core::InvalidInput("scope"));
  }
  // Both bounds are allowed: 1 and 3650 pass, 0 and 3651 are refused.
  if (request.ExpiresInDays < 1 || request.ExpiresInDays > kApiTokenMaxDays) {
    throw core::ApiError(core::InvalidInput("expiresInDays"));
  }
  t.Id = db::Eid();
  t.UserId = caller.Id;
  t.UserName = caller.Name;
  t.UserEmail = caller.Email;
  t.Scope = request.Scope;
  t.CreatedDate = db::Now();
  // Counts from the same clock reading as CreatedDate, in days of exactly 24 hours.
  t.ExpiresDate = t.CreatedDate + std::chrono::days(request.ExpiresInDays);
  std::string text = NewApiTokenText();
  Transact(scope, [&](const TxScope& tx) {
    tx.DB().Exec(kInsert, {t.Id, t.UserId, t.Name, t.Scope, db::Secret{HashApiToken(text)},
                           t.CreatedDate, t.ExpiresDate});
    audit::Record(tx, {.Action = "token.created",
                       .Target = audit::UserObject(caller.Id, caller.Name),
                       .Detail = {{"token", {{"id", t.Id}, {"name", t.Name}}},
                                  {"scope", t.Scope},
                                  {"expiresInDays", request.ExpiresInDays}}});
  });
  return {std::move(t), std::move(text)};
}

std::vector<ApiToken> ListApiTokens(const Scope& scope, TokenOwners owners) {
  std::vector<ApiToken> out;
  auto each = [&](const db::Row& row) { out.push_back(readToken(row)); };
  // Only `owners` picks the rows; the caller's role is not consulted here, so the calling code
  // decides who may ask for kEveryone.
  if (owners == TokenOwners::kEveryone) {
    scope.DB().Query(std::string(kListColumns) + kListAll, {}, each);
  } else {
    scope.DB().Query(std::string(kListColumns) + kListMine, {scope.Caller().Id}, each);
  }
  return out;
}

void RevokeApiToken(const Scope& scope, std::string_view id, TokenOwners owners) {
  Transact(scope, [&](const TxScope& tx) {
    // Its owner and name, for the trail: the token itself is gone afterwards.
    std::optional<ApiToken> token;
    tx.DB().Query(std::string(kListColumns) + kOneById, {id},
                  [&](const db::Row& row) { token = readToken(row); });
    // The read above ignores ownership, so a row may have been found although this delete matches
    // none. The count therefore decides, and an unknown id and someone else's token get the same
    // refusal.
    int64_t n = owners == TokenOwners::kEveryone
                    ? tx.DB().Exec(kDeleteAny, {id})
                    : tx.DB().Exec(kDeleteMine, {id, tx.Caller().Id});
    if (n == 0 || !token) throw core::ApiError(ApiTokenNotFound());
    // The target is the token's owner, who may differ from the actor when an admin revokes it.
    audit::Record(tx, {.Action = "token.revoked",
                       .Target = audit::UserObject(token->UserId, token->UserName),
                       .Detail = {{"token", {{"id", token->Id}, {"name", token->Name}}}}});
  });
}

std::optional<ApiTokenOwner> FindApiTokenOwner(const Scope& scope, std::string_view token,
                                               db::Time now) {
  // Text of the wrong form costs neither a hash nor a query.
  if (!LooksLikeApiToken(token)) return std::nullopt;
  std::optional<ApiTokenOwner> owner;
  db::Time expires{};
  std::optional<db::Time> lastUsed;
  bool active = false;
  scope.DB().Query(kOwner, {db::Secret{HashApiToken(token)}}, [&](const db::Row& row) {
    owner.emplace();
    owner->TokenId = row.Text(0);
    owner->Scope = row.Text(1);
    expires = row.TimeAt(2);
    lastUsed = row.OptTime(3);
    owner->UserId = row.Text(4);
    owner->Name = row.Text(5);
    owner->Email = row.Text(6);
    owner->Role = row.Text(7);
    // A null flag counts as active; only a stored false shuts the account out.
    active = row.IsNull(8) || row.Bool(8);
  });
  // A token is already expired at the exact moment of its expiry date.
  if (!owner || !active || expires <= now) return std::nullopt;
  // Reached only by accepted tokens. After a use stored at 12:00:00, one at 12:00:59 writes
  // nothing and one at 12:01:00 does, so the stored time can lag by almost a minute.
  if (!lastUsed || now - *lastUsed >= kApiTokenTouchEvery) {
    scope.DB().Exec(kTouch, {now, owner->TokenId});
  }
  return owner;
}

}  // namespace tessarine::domain
