// Account operations: local sign-up and log-in with bcrypt passwords, the administration of
// an account's role and active flag, the prefix searches over e-mail addresses, and the
// account side of Google sign-in. Every operation takes the request's scope: its database
// handle and the signed-in user (for the entity stamps).
// Refusals are thrown as core::ApiError; database failures as db::DbError.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.hpp"
#include "core/session_user.hpp"
#include "core/settings.hpp"
#include "db/user.hpp"
#include "domain/scope.hpp"

namespace tessarine::domain {

// ---- messages ----
core::Message UserNameRequired();      // "user_name_required"
core::Message UserEmailRequired();     // "user_email_required"
core::Message UserPasswordRequired();  // "user_password_required"
core::Message UserNoPassword();        // "user_no_password"
core::Message UserAlreadyExists();     // "user_already_exists"
core::Message LocalUsersNotAllowed();  // "local_users_not_allowed"
core::Message InactiveAccount();       // "inactive_account"
core::Message InvalidLogin();          // no code, "Invalid login": test with Is(kInvalidLogin)
core::Message PasswordTooShort();      // "user_password_too_short"
core::Message PasswordTooLong();       // "user_password_too_long"
core::Message LastAdmin();             // "last_admin"
core::Message SetupDone();             // "setup_done"

// The length rules of a password, in characters: those of the client's forms.
inline constexpr size_t kPasswordMin = 7;
// bcrypt reads at most 72 bytes of a password: a longer one would be cut without a word.
inline constexpr size_t kPasswordMaxBytes = 72;

// ---- the stored password form ----

// The bcrypt cost of stored passwords.
inline constexpr int kBcryptCost = 12;

// bcrypt ("$2a$", cost 12) of `password`, then standard Base64 (with padding) of the 60-byte
// hash text: 80 characters. Throws core::Error "bcrypt: password length exceeds 72 bytes"
// for a longer password, and core::Error when hashing fails.
std::string encryptPassword(std::string_view password);

// The hash text of a stored password: throws core::ApiError(UserNoPassword()) when absent
// or empty, core::Error when the text is not standard Base64.
std::string decodeEncryptedPassword(const std::optional<std::string>& stored);

// True when `password` matches the bcrypt hash text `hash`. False for anything that is not a
// bcrypt hash, for a mismatch, and for a password of more than 72 bytes or with a NUL byte.
bool compareHashAndPassword(std::string_view hash, std::string_view password);

// Standard Base64 with padding, and its strict decoding (nullopt for anything else).
std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

// ---- account operations ----

// An e-mail address as it is stored and looked up: trimmed. Throws core::ApiError with
// InvalidInput("email") when it holds a control character or is longer than 100 characters.
std::string CleanEmail(std::string_view email);

// Refuses an empty e-mail ("user_email_required"), and outside production mode an empty
// password ("user_password_required").
void validateLoginInfo(const db::User& user, const core::Settings& settings);

// Refuses a password that sets an account's password against the length rules:
// PasswordTooShort() under kPasswordMin characters (of UTF-8 text), PasswordTooLong() over
// kPasswordMaxBytes bytes of it. The password is taken as typed, never trimmed.
void checkPasswordRules(std::string_view password);

// Whether people may make their own local accounts: outside production mode, and in the
// desktop product (LocalUsersAllowed).
bool LocalSignUpAllowed(const core::Settings& settings);

// Whether a new account must have a password: where local accounts are the only way in
// (local sign-up allowed and no Google client id set), or outside production mode.
bool PasswordRequired(const core::Settings& settings);

// Who makes an account, which decides its role.
enum class CreatedBy {
  // Self sign-up: an "editor", or "admin" when local sign-up is allowed and no account
  // holds the admin role (active or not). The role of the request is ignored.
  kSelf,
  // An admin (the scope's caller): the role asked for, one of the four system roles
  // (empty: "editor"; any other text: InvalidInput("role")).
  kAdmin,
  // The set-up address of an installation without an active admin: "admin". Refused with
  // SetupDone() when an active admin exists by the time the account is written.
  kSetup,
};

// Stores a new account: the name and e-mail trimmed (empty: "user_name_required" /
// "user_email_required"; a control character or more than 100 characters: InvalidInput
// naming "name" or "email"); a missing password where PasswordRequired (or for kSetup):
// "user_password_required"; a password against the length rules (checkPasswordRules); the
// password replaced by its stored form; the role as `by` decides.
// E-mail addresses are unique whatever the case of their letters: an address that equals a
// stored one but for case throws UserAlreadyExists(), as does a taken Google subject.
// `user` holds the stored row afterwards (its Password is the stored form). Nothing is
// written when it throws.
void CreateUser(const Scope& scope, db::User& user, const core::Settings& settings,
                CreatedBy by = CreatedBy::kSelf);

// What a sign-up form, an admin's new account or the set-up page sends; an absent member
// reads as empty (the account rules then name what is missing).
struct SignUpRequest {
  std::string Name;
  std::string Email;
  std::string Password;  // empty: none
  std::string Role;      // taken from an admin only
};

// A new account through the sign-up route. The scope's caller is who asks: nobody for a
// self sign-up (CreatedBy::kSelf: the request's role ignored), or an admin making an
// account for someone (CreatedBy::kAdmin: the role asked for); a caller of another role is
// refused with the permission refusal. A password where local accounts are off (production
// mode without LocalUsersAllowed): LocalUsersNotAllowed(). Then CreateUser's rules and
// refusals. Returns the stored account.
db::User SignUp(const Scope& scope, SignUpRequest request, const core::Settings& settings);

// Whether the set-up address's token a request carries is valid now (the identity layer
// checks it).
enum class SetupAddress { kValid, kInvalid };

// The first administrator, made through the set-up address: refused with "setup_invalid"
// for an invalid address; then CreateUser with CreatedBy::kSetup, so SetupDone() once an
// active admin exists.
db::User SetUpAdmin(const Scope& scope, SetupAddress address, SignUpRequest request,
                    const core::Settings& settings);

// What the set-up page shows when it opens: "done" when an active admin exists (sign in),
// else "ready" (the form) for a valid address and "invalid" (restart for a new one) for
// another. Nothing is used up.
std::string SetupState(const Scope& scope, SetupAddress address);

// Whether the installation has an active account with the admin role.
bool HasActiveAdmin(const Scope& scope);

// The account by e-mail as log-in finds it: the account whose address is exactly `email`;
// else the one account whose address equals it with case ignored; nullopt when there is
// none, or when several differ from it only by case (a database made before addresses were
// unique regardless of case: each of those logs in by its exact spelling).
std::optional<db::User> FindLoginAccount(const Scope& scope, std::string_view email);

// The changes an admin may make to an account.
struct UserChanges {
  std::string Id;
  uint64_t Version = 0;
  std::optional<bool> IsActive;
  std::string Role;  // empty: unchanged
};

// Applies `changes` to the account with its Id as a versioned update in one transaction;
// the version rises and the updater is stamped even when nothing changed. Throws
// db::DbError::NotFound() for an unknown id, VersionMismatch() for a stale version, and
// LastAdmin() when the change would deactivate or demote the only active admin (any role
// text is stored; only the four system roles give rights).
db::User UpdateUser(const Scope& scope, const UserChanges& changes);

// What a session's account is now.
struct SessionAccountState {
  bool Active = false;
  std::string Role;
  bool SessionEnded = false;  // the session was ended by log-out
};
// The state of account `accountId` for session `sessionId`; nullopt when the account does
// not exist. Throws db::DbError.
std::optional<SessionAccountState> GetSessionAccount(const Scope& scope,
                                                     std::string_view accountId,
                                                     std::string_view sessionId);
// Records session `sessionId` of `accountId` as ended until `expires` (when it would have
// lapsed anyway), and forgets ended sessions that have lapsed. Throws db::DbError.
void EndSession(const Scope& scope, std::string_view sessionId, std::string_view accountId,
                db::Time expires);

// One page of the user list, sorted by name (case ignored), then id: the accounts whose
// name or e-mail contains `filter` (case of ASCII letters ignored; "%" and "_" match
// themselves; empty: every account), `limit` of them from `offset`; with the number of
// accounts that match. Throws db::DbError.
struct UserPage {
  int64_t Total = 0;
  std::vector<db::User> Users;
};
// `sort` names the order: "name" (the default, also for ""), "email", "role" or "created",
// each ascending, or descending with a leading "-"; ties go by id. Any other value throws
// ApiError "user_list_sort".
UserPage ListUsers(const Scope& scope, std::string_view filter, int64_t offset, int64_t limit,
                   std::string_view sort = "");

// Records a log-in the throttle refused before any password was checked (a security event
// that writes nothing else) and counts it in the metrics. Throws db::DbError.
void RecordThrottledLogin(const Scope& scope, std::string_view email);

// Checks `email` (trimmed as CleanEmail does, then matched exactly) and `password`; on
// success returns the account after its login stamp (last_login_date) has been written.
// Throws InvalidLogin() for a wrong password, an unknown e-mail or an account without a
// password, InactiveAccount() for an inactive one. A log-in never changes the role.
// A failure to write the stamp is logged ("user update error") and does not fail the log-in;
// the account is then returned as it was read.
db::User LocalLogin(const Scope& scope, std::string_view email, const std::string& password,
                    const core::Settings& settings);

// The prefix searches: "email like <prefix>%" where "%" and "_" typed in the prefix match
// themselves. Inactive accounts are included; case of ASCII letters is ignored.
// Database errors give an empty list.
std::vector<db::User> FindUsersByEmail(const Scope& scope, std::string_view prefix);

// The look-up list (id, name, e-mail) of the accounts whose e-mail begins with `prefix`, as
// the prefix searches above match it: `each` sees every entry, in e-mail order (ASCII letters
// folded); the views are valid during the call only. Throws db::DbError.
struct UserLOVView {
  std::string_view Id, Name, Email;
};
void EachUserLOVByEmail(const Scope& scope, std::string_view prefix,
                        const std::function<void(const UserLOVView&)>& each);

// The least text above every text that begins with `prefix` when ASCII letters are compared
// without case (SQLite's NOCASE): the prefix in lower case with its last byte raised by one.
// nullopt when there is none (empty prefix, or only 0xFF bytes).
std::optional<std::string> NoCaseUpperBound(std::string_view prefix);
// The first match by ascending id; db::DbError::NotFound() when there is none.
db::User GetUserByEmail(const Scope& scope, std::string_view prefix);

// The stored account of a signed-in user; the login-required refusal when it is gone.
db::User SignedInAccount(const Scope& scope, std::string_view userId);

// The account an admin takes over (development mode): GetUserByEmail(prefix), recorded as
// "user.impersonated" in the audit trail. A caller who is not an admin: AdminOnly().
db::User Impersonate(const Scope& scope, std::string_view prefix);

// The active accounts with only id, name, email and role filled.
std::vector<db::User> GetLoginUsers(const Scope& scope);

// The account of a verified Google user (Email, Name, Iid of `user`), in one transaction:
// an existing active account gets its login stamp and its iid when it had none, and keeps
// its role; an unknown e-mail makes a new account, "admin" when no account holds the admin
// role (active or not), else "editor". Throws InactiveAccount() for an inactive account,
// UserAlreadyExists() when the subject belongs to another account.
db::User OAuthUserLogin(const Scope& scope, const core::SessionUser& user,
                        const core::Settings& settings);

// "x%" with "\", "%" and "_" of `prefix` escaped by "\" (used with ESCAPE '\').
std::string likePrefix(std::string_view prefix);

}  // namespace tessarine::domain
