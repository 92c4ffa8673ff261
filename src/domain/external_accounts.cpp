// Accounts of OpenID Connect sign-in.
#include "domain/external_accounts.hpp"

#include <openssl/sha.h>

#include "core/util.hpp"
#include "db/db.hpp"
#include "db/entity.hpp"
#include "domain/fields.hpp"
#include "domain/users.hpp"

namespace tessarine::domain {

namespace {

// Resolves a provider identity to a local account inside one transaction. The hashed issuer and
// subject are looked up first, then the e-mail address, and only when both find nothing is an
// account made. The link row is written in the same transaction as the account changes, so a
// failure undoes them together. An existing account gets its active check and login stamp at the
// end, while a new one is stamped before its insert and returned at once.
constexpr const char* kLinked = "SELECT `user_id` FROM `user_identity` WHERE `id` = ?";
constexpr const char* kLinkOfIssuer =
    "SELECT `subject` FROM `user_identity` WHERE `user_id` = ? AND `issuer` = ?";
constexpr const char* kLink =
    "INSERT INTO `user_identity` (`id`, `issuer`, `subject`, `user_id`, `created_date`) "
    "VALUES (?, ?, ?, ?, ?)";
constexpr const char* kAnyAdmin = "SELECT COUNT(*) FROM `user` WHERE `role` = 'admin'";

// One key per issuer and subject, of a fixed length whatever the provider's texts.
std::string linkId(std::string_view issuer, std::string_view subject) {
  // The newline keeps the two parts apart: without it, issuer "ab" with subject "c" and issuer "a"
  // with subject "bc" would both hash "abc" and share a key.
  std::string text = std::string(issuer) + '\n' + std::string(subject);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return core::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

void link(const TxScope& tx, const ExternalIdentity& who, const std::string& userId) {
  tx.DB().Exec(kLink,
               {linkId(who.Issuer, who.Subject), who.Issuer, who.Subject, userId, db::Now()});
}

}  // namespace

core::Message ExternalEmailUnverified() {
  return core::Refuse(core::Refusal::kExternalEmailUnverified);
}

core::Message ExternalEmailMissing() {
  return core::Refuse(core::Refusal::kExternalEmailMissing);
}

db::User ExternalUserLogin(const Scope& scope, const ExternalIdentity& who) {
  try {
    return Transact(scope, [&](const TxScope& tx) {
      // Declared inside the lambda, so a transaction that is run again starts with no leftover
      // link or account.
      std::optional<std::string> linkedId;
      tx.DB().Query(kLinked, {linkId(who.Issuer, who.Subject)},
                    [&](const db::Row& row) { linkedId = row.Text(0); });
      std::optional<db::User> account;
      if (linkedId) {
        account = db::First<db::User>(tx.DB(), "WHERE `id` = ?", {*linkedId});
      }
      if (!account) {
        // The address matters only on this path: a person already linked can sign in without one,
        // or with a changed or unverified one.
        std::string email = who.Email.empty() ? std::string() : CleanEmail(who.Email);
        if (email.empty()) throw core::ApiError(ExternalEmailMissing());
        account = FindLoginAccount(tx, email);
        if (account) {
          if (!who.EmailVerified) throw core::ApiError(ExternalEmailUnverified());
          bool other = false;
          tx.DB().Query(kLinkOfIssuer, {account->Id, who.Issuer},
                        [&](const db::Row&) { other = true; });
          // An account holds at most one subject per issuer, so a second subject bringing the same
          // address is refused instead of linked.
          if (other) throw core::ApiError(UserAlreadyExists());
        } else {
          // A new account of an address the provider does not vouch for would let a second
          // account claim it later; only verified addresses make accounts.
          if (!who.EmailVerified) throw core::ApiError(ExternalEmailUnverified());
          db::User made;
          made.Name = CleanName(who.Name.empty() ? email : who.Name, kUserNameMax, "name");
          made.Email = email;
          int64_t admins = 0;
          tx.DB().Query(kAnyAdmin, {}, [&](const db::Row& row) { admins = row.Int(0); });
          // With no admin yet, even a person without the Admin flag becomes "admin"; with two
          // admins, the same person becomes "editor".
          made.Role = admins == 0 || who.Admin ? "admin" : "editor";
          made.LastLoginDate = db::Now();
          db::Insert(tx.DB(), made);
          link(tx, who, made.Id);
          return made;
        }
        if (account->IsActive && !*account->IsActive) throw core::ApiError(InactiveAccount());
        link(tx, who, account->Id);
      }
      // Accounts found by their link skip the block above, so this check is the one that stops
      // them; an unset IsActive counts as active.
      if (account->IsActive && !*account->IsActive) throw core::ApiError(InactiveAccount());
      account->LastLoginDate = db::Now();
      if (who.Admin) account->Role = "admin";
      // Built after the role is raised, so the update acts for the account itself under its new
      // role.
      core::SessionUser self{account->Id, account->Name, account->Role, account->Email, false, ""};
      db::VersionedUpdate(tx.ActingFor(self).DB(), *account).Update({"last_login_date", "role"});
      return *account;
    });
  } catch (const db::DbError& e) {
    // Caught outside the transaction, so a duplicate key from any insert in it reaches the caller
    // as a refusal.
    if (e.IsDuplicateKey()) throw core::ApiError(UserAlreadyExists());
    throw;
  }
}

}  // namespace tessarine::domain
