// Account operations and the stored password form.
#include "domain/users.hpp"

#include <crypt.h>

#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "core/base64.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "core/util.hpp"
#include "db/db.hpp"
#include "db/entity.hpp"
#include "db/named_row.hpp"
#include "domain/audit.hpp"
#include "domain/fields.hpp"
#include "domain/login_guard.hpp"

namespace tessarine::domain {

namespace {

constexpr size_t kBcryptMaxBytes = 72;

bool isBcryptHash(std::string_view hash) {
  return hash.size() == 60 &&
         (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

// libxcrypt's working area is large (tens of kilobytes): kept on the heap, one per call.
std::unique_ptr<crypt_data> newCryptData() {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  return data;
}

// Whether any account, active or not, holds the admin role: the rule that makes the first
// account an admin. A deactivated admin still counts, so deactivating the last admin never
// hands the role to whoever signs up next.
bool hasAnyAdmin(const TxScope& tx) {
  return tx.DB().Query(tx.SQL().AnyUserWithRole, {"admin"}, nullptr) > 0;
}

}  // namespace

// ---- messages ----

core::Message UserNameRequired() { return core::Refuse(core::Refusal::kUserNameRequired); }
core::Message UserEmailRequired() { return core::Refuse(core::Refusal::kUserEmailRequired); }
core::Message UserPasswordRequired() { return core::Refuse(core::Refusal::kUserPasswordRequired); }
core::Message UserNoPassword() { return core::Refuse(core::Refusal::kUserNoPassword); }
core::Message UserAlreadyExists() { return core::Refuse(core::Refusal::kUserAlreadyExists); }
core::Message LocalUsersNotAllowed() { return core::Refuse(core::Refusal::kLocalUsersNotAllowed); }
core::Message InactiveAccount() { return core::Refuse(core::Refusal::kInactiveAccount); }
core::Message InvalidLogin() { return core::Refuse(core::Refusal::kInvalidLogin); }
core::Message PasswordTooShort() {
  return core::Refuse(core::Refusal::kPasswordTooShort, std::to_string(kPasswordMin));
}
core::Message PasswordTooLong() {
  return core::Refuse(core::Refusal::kPasswordTooLong, std::to_string(kPasswordMaxBytes));
}
core::Message LastAdmin() { return core::Refuse(core::Refusal::kLastAdmin); }
core::Message SetupDone() { return core::Refuse(core::Refusal::kSetupDone); }

// ---- Base64 ----

std::string Base64Encode(std::string_view bytes) {
  return core::Base64Encode(bytes, core::Base64Alphabet::kStandard, true);
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  return core::Base64DecodeDigits(text.substr(0, text.size() - pad),
                                  core::Base64Alphabet::kStandard);
}

// ---- passwords ----

std::string encryptPassword(std::string_view password) {
  if (password.size() > kBcryptMaxBytes) {
    throw core::Error("bcrypt: password length exceeds 72 bytes");
  }
  // crypt() reads a C string: a NUL inside would silently shorten the password.
  if (password.find('\0') != std::string_view::npos)
    throw core::ApiError(core::InvalidInput("password"));
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2a$", kBcryptCost, nullptr, 0, setting, sizeof setting) == nullptr) {
    throw core::Error("bcrypt: cannot make a salt");
  }
  auto data = newCryptData();
  std::string phrase(password);
  const char* hash = crypt_rn(phrase.c_str(), setting, data.get(), sizeof(crypt_data));
  if (hash == nullptr || !isBcryptHash(hash)) throw core::Error("bcrypt: hashing failed");
  return Base64Encode(hash);
}

std::string decodeEncryptedPassword(const std::optional<std::string>& stored) {
  if (!stored || stored->empty()) throw core::ApiError(UserNoPassword());
  auto hash = Base64Decode(*stored);
  if (!hash) throw core::Error("illegal base64 data");
  return *hash;
}

bool compareHashAndPassword(std::string_view hash, std::string_view password) {
  if (!isBcryptHash(hash) || password.size() > kBcryptMaxBytes ||
      password.find('\0') != std::string_view::npos) {
    return false;
  }
  auto data = newCryptData();
  std::string phrase(password), setting(hash);
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  return out != nullptr && core::ConstantTimeEquals(out, hash);
}

// ---- operations ----

std::optional<std::string> NoCaseUpperBound(std::string_view prefix) {
  std::string bound = core::ToLower(prefix);
  while (!bound.empty() && static_cast<unsigned char>(bound.back()) == 0xFF) bound.pop_back();
  if (bound.empty()) return std::nullopt;
  bound.back() = static_cast<char>(static_cast<unsigned char>(bound.back()) + 1);
  return bound;
}

std::string likePrefix(std::string_view prefix) {
  std::string out;
  out.reserve(prefix.size() + 1);
  for (char c : prefix) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

std::string CleanEmail(std::string_view email) { return CleanName(email, kUserEmailMax, "email"); }

void validateLoginInfo(const db::User& user, const core::Settings& settings) {
  if (user.Email.empty()) throw core::ApiError(UserEmailRequired());
  if (!settings.ProductionMode && (!user.Password || user.Password->empty())) {
    throw core::ApiError(UserPasswordRequired());
  }
}

void checkPasswordRules(std::string_view password) {
  size_t chars = 0;
  for (unsigned char c : password) chars += (c & 0xC0) != 0x80;
  if (chars < kPasswordMin) throw core::ApiError(PasswordTooShort());
  if (password.size() > kPasswordMaxBytes) throw core::ApiError(PasswordTooLong());
}

bool LocalSignUpAllowed(const core::Settings& settings) {
  return !settings.ProductionMode || settings.LocalUsersAllowed;
}

bool PasswordRequired(const core::Settings& settings) {
  return !settings.ProductionMode ||
         (settings.LocalUsersAllowed && settings.GoogleClientId.Get().empty());
}

bool HasActiveAdmin(const Scope& scope) {
  return scope.DB().Query(scope.SQL().OtherActiveAdmins, {true, ""}, nullptr) > 0;
}

namespace {

// Whether an account holds `email` with the case of its letters ignored.
// An account made by an administrator is theirs; one made at sign-up or set-up, the new
// account's own.
audit::Event createdEvent(const TxScope& tx, const db::User& user, CreatedBy by) {
  audit::Event e{.Action = by == CreatedBy::kSetup ? "setup.admin" : "user.created",
                 .Target = audit::UserObject(user.Id, user.Name),
                 .Detail = {{"email", user.Email},
                            {"role", user.Role},
                            {"by", by == CreatedBy::kAdmin ? "admin"
                                   : by == CreatedBy::kSelf ? "self"
                                                            : "setup"}}};
  if (tx.User() == nullptr) e.By = audit::Actor{user.Id, user.Name};
  return e;
}

// A log-in refused before anything is written: recorded as the security event it is.
void recordRefusedLogin(const Scope& scope, const std::optional<db::User>& account,
                        std::string_view email, std::string_view reason) {
  audit::RecordAlone(scope, {.Action = "login",
                             .Target = account ? audit::UserObject(account->Id, account->Name)
                                               : audit::UserObject("", email),
                             .Detail = {{"email", email}, {"reason", reason}},
                             .Outcome = std::string(audit::kRefused),
                             .By = account ? audit::Actor{account->Id, account->Name}
                                           : audit::Actor{"", std::string(email)}});
}

bool emailTaken(const TxScope& tx, const std::string& email) {
  return db::First<db::User>(tx.DB(), tx.SQL().UsersByEmailNoCaseTail, {email}).has_value();
}

}  // namespace

namespace {

db::User accountOf(SignUpRequest& request) {
  db::User account;
  account.Name = std::move(request.Name);
  account.Email = std::move(request.Email);
  if (!request.Password.empty()) account.Password = std::move(request.Password);
  return account;
}

}  // namespace

db::User SignUp(const Scope& scope, SignUpRequest request, const core::Settings& settings) {
  const core::SessionUser* asker = scope.User();
  if (asker != nullptr && !asker->IsAdmin()) {
    throw core::ApiError(core::Refusal::kPermissionDenied);
  }
  if (!request.Password.empty() && settings.ProductionMode && !settings.LocalUsersAllowed) {
    throw core::ApiError(LocalUsersNotAllowed());
  }
  std::string role = std::move(request.Role);
  db::User account = accountOf(request);
  if (asker != nullptr) {
    account.Role = std::move(role);
    CreateUser(scope, account, settings, CreatedBy::kAdmin);
  } else {
    // No signed-in user: the account records itself as its creator.
    CreateUser(scope, account, settings, CreatedBy::kSelf);
  }
  return account;
}

db::User SetUpAdmin(const Scope& scope, SetupAddress address, SignUpRequest request,
                    const core::Settings& settings) {
  if (address != SetupAddress::kValid) throw core::ApiError(core::Refusal::kSetupInvalid);
  db::User account = accountOf(request);
  CreateUser(scope, account, settings, CreatedBy::kSetup);
  return account;
}

std::string SetupState(const Scope& scope, SetupAddress address) {
  if (HasActiveAdmin(scope)) return "done";
  return address == SetupAddress::kValid ? "ready" : "invalid";
}

void CreateUser(const Scope& scope, db::User& user, const core::Settings& settings,
                CreatedBy by) {
  user.Name = CleanName(user.Name, kUserNameMax, "name");
  if (user.Name.empty()) throw core::ApiError(UserNameRequired());
  user.Email = CleanEmail(user.Email);
  validateLoginInfo(user, settings);
  bool hasPassword = user.Password && !user.Password->empty();
  if (!hasPassword && (by == CreatedBy::kSetup || PasswordRequired(settings))) {
    throw core::ApiError(UserPasswordRequired());
  }
  if (hasPassword) {
    checkPasswordRules(*user.Password);
    user.Password = encryptPassword(*user.Password);
  } else {
    user.Password.reset();
  }
  switch (by) {
    case CreatedBy::kSelf: user.Role = "editor"; break;
    case CreatedBy::kAdmin:
      if (user.Role.empty()) user.Role = "editor";
      if (core::RoleRank(user.Role) == 0) throw core::ApiError(core::InvalidInput("role"));
      break;
    case CreatedBy::kSetup: user.Role = "admin"; break;
  }
  try {
    const db::User given = user;
    Transact(scope, [&](const TxScope& tx) {
      user = given;  // the insert stamps the record: afresh on every try
      // Where people make their own accounts, the first one administers the installation,
      // as the first Google sign-in does.
      if (by == CreatedBy::kSelf && LocalSignUpAllowed(settings) && !hasAnyAdmin(tx)) {
        user.Role = "admin";
      }
      if (by == CreatedBy::kSetup && HasActiveAdmin(tx)) throw core::ApiError(SetupDone());
      // The unique index compares addresses exactly (SQLite) so that databases holding
      // addresses that differ only by case stay valid; new ones are checked here, inside
      // the write transaction that serialises sign-ups.
      if (emailTaken(tx, user.Email)) throw core::ApiError(UserAlreadyExists());
      db::Insert(tx.DB(), user);
      audit::Record(tx, createdEvent(tx, user, by));
    });
  } catch (const db::DbError& e) {
    if (e.IsDuplicateKey()) throw core::ApiError(UserAlreadyExists());
    throw;
  }
}

db::User UpdateUser(const Scope& scope, const UserChanges& changes) {
  return Transact(scope, [&](const TxScope& tx) {
    db::User stored = db::Get<db::User>(tx.DB(), changes.Id);
    stored.ValidateVersion(changes.Version);
    bool wasActiveAdmin = stored.Role == "admin" && stored.IsActive.value_or(true);
    const db::User before = stored;
    if (changes.IsActive && changes.IsActive != stored.IsActive) stored.IsActive = changes.IsActive;
    if (!changes.Role.empty() && changes.Role != stored.Role) stored.Role = changes.Role;
    bool isActiveAdmin = stored.Role == "admin" && stored.IsActive.value_or(true);
    // The installation keeps an active admin: one who could make another. (On MySQL the
    // write transaction's reads lock the rows, so two admins demoting each other at once
    // run one after the other and the second is refused.)
    if (wasActiveAdmin && !isActiveAdmin &&
        tx.DB().Query(tx.SQL().OtherActiveAdmins, {true, stored.Id}, nullptr) == 0) {
      throw core::ApiError(LastAdmin());
    }
    // Both columns are written even when unchanged: the update still raises the version and
    // stamps the admin, and the values written are the stored ones.
    if (db::VersionedUpdate(tx.DB(), stored).Update({"is_active", "role"}) == 0) {
      throw core::ApiError(db::VersionMismatch());
    }
    nlohmann::ordered_json detail = nlohmann::ordered_json::object();
    if (before.Role != stored.Role) detail["role"] = {{"from", before.Role}, {"to", stored.Role}};
    if (before.IsActive.value_or(true) != stored.IsActive.value_or(true)) {
      detail["active"] = {{"from", before.IsActive.value_or(true)},
                          {"to", stored.IsActive.value_or(true)}};
    }
    audit::Record(tx, {.Action = "user.changed",
                       .Target = audit::UserObject(stored.Id, stored.Name),
                       .Detail = std::move(detail)});
    return stored;
  });
}

std::optional<db::User> FindLoginAccount(const Scope& scope, std::string_view email) {
  const std::string text(email);
  auto exact = db::First<db::User>(scope.DB(), scope.SQL().UserByEmailTail, {text});
  if (exact) return exact;
  auto folded = db::Find<db::User>(scope.DB(), scope.SQL().UsersByEmailNoCaseTail, {text});
  if (folded.size() != 1) return std::nullopt;
  return std::move(folded.front());
}

std::optional<SessionAccountState> GetSessionAccount(const Scope& scope,
                                                     std::string_view accountId,
                                                     std::string_view sessionId) {
  std::optional<SessionAccountState> out;
  scope.DB().Query(scope.SQL().SessionAccount, {sessionId, accountId}, [&](const db::Row& row) {
    out.emplace();
    out->Active = row.IsNull(0) || row.Bool(0);
    out->Role = row.Text(1);
    out->SessionEnded = row.Int(2) > 0;
  });
  return out;
}

void EndSession(const Scope& scope, std::string_view sessionId, std::string_view accountId,
                db::Time expires) {
  Transact(scope, [&](const TxScope& tx) {
    tx.DB().Exec(tx.SQL().EndSession, {sessionId, accountId, expires});
    tx.DB().Exec(tx.SQL().PurgeEndedSessions, {db::Now()});
    audit::Record(tx, {.Action = "logout",
                       .Target = audit::UserObject(accountId, tx.User() ? tx.User()->Name : "")});
  });
}

UserPage ListUsers(const Scope& scope, std::string_view filter, int64_t offset, int64_t limit,
                   std::string_view sort) {
  // Only these fixed texts ever reach the statement: the caller's value chooses among them.
  const bool descending = sort.starts_with('-');
  const std::string_view key = descending ? sort.substr(1) : sort;
  std::string_view column;
  if (key.empty() || key == "name") {
    column = scope.SQL().UserListNameOrder;
  } else if (key == "email") {
    column = "`email`";
  } else if (key == "role") {
    column = "`role`";
  } else if (key == "created") {
    column = "`created_date`";
  } else {
    throw core::ApiError(core::Refusal::kUserListSort);
  }
  std::string pageSql;
  if (column != scope.SQL().UserListNameOrder || descending) {
    pageSql = fmt::format("{} ORDER BY {}{}, `id`{} LIMIT ? OFFSET ?", scope.SQL().UserListSelect,
                           column, descending ? " DESC" : "", descending ? " DESC" : "");
  }
  std::string pattern;
  if (!filter.empty()) pattern = "%" + likePrefix(filter);
  UserPage page;
  const db::Params match{pattern, pattern, pattern};
  scope.DB().Query(scope.SQL().UserListCount, match,
                   [&](const db::Row& row) { page.Total = row.Int(0); });
  db::Params params = match;
  params.emplace_back(limit);
  params.emplace_back(offset);
  db::QueryNamed(scope.DB(), pageSql.empty() ? scope.SQL().UserListPage : std::string_view(pageSql), params,
                 [&](const db::NamedRow& row) { db::Scan(row, page.Users.emplace_back()); });
  return page;
}

void RecordThrottledLogin(const Scope& scope, std::string_view email) {
  static auto& throttled = core::metrics::Registry::Default()
                               .Counter("tessarine_login_throttled_total",
                                        "Log-ins refused by the throttle before a password check.")
                               .With({});
  throttled.Add(1);
  const std::string cleaned = CleanEmail(email);
  audit::RecordAlone(scope, {.Action = "login",
                             .Target = audit::UserObject("", cleaned),
                             .Detail = {{"email", cleaned}},
                             .Outcome = std::string(audit::kThrottled),
                             .By = audit::Actor{"", cleaned}});
}

db::User LocalLogin(const Scope& scope, std::string_view typedEmail, const std::string& password,
                    const core::Settings& settings) {
  const std::string email = CleanEmail(typedEmail);
  db::User given;
  given.Email = email;
  given.Password = password;
  validateLoginInfo(given, settings);

  // The password is checked before any write lock is taken: a bcrypt comparison costs a
  // quarter of a second and must not hold up other writers.
  auto account = FindLoginAccount(scope, email);
  const std::optional<std::string> stored = account ? account->Password : std::nullopt;
  std::string hash;
  try {
    hash = decodeEncryptedPassword(stored);
  } catch (const std::exception& e) {
    log::AppLogger::Error("error decoding password", {{"error", e.what()}});
    hash = stored.value_or("");
  }
  if (!account || hash.empty()) {
    // An unknown address (or an account without a password) takes as long to refuse as a
    // wrong password: the answer's time does not tell which addresses have accounts.
    SpendPasswordCheck(password);
    recordRefusedLogin(scope, account, email, "invalid_login");
    throw core::ApiError(InvalidLogin());
  }
  if (!compareHashAndPassword(hash, password)) {
    recordRefusedLogin(scope, account, email, "invalid_login");
    throw core::ApiError(InvalidLogin());
  }
  if (account->IsActive && !*account->IsActive) {
    recordRefusedLogin(scope, account, email,
                       std::string(core::KindOf(core::Refusal::kInactiveAccount).code));
    throw core::ApiError(InactiveAccount());
  }

  // A log-in never changes the role: the session carries the role the account holds, and
  // takes the stamped row only once its transaction has committed.
  try {
    *account = Transact(scope, [&](const TxScope& tx) {
      db::User current = db::Get<db::User>(tx.DB(), account->Id);
      current.LastLoginDate = db::Now();
      db::VersionedUpdate(tx.DB(), current).Update({"last_login_date"});
      audit::Record(tx, {.Action = "login",
                         .Target = audit::UserObject(current.Id, current.Name),
                         .Detail = {{"method", "password"}},
                         .By = audit::Actor{current.Id, current.Name}});
      return current;
    });
  } catch (const std::exception& e) {
    log::AppLogger::Error("user update error", {{"error", e.what()}});
  }
  return std::move(*account);
}

std::vector<db::User> FindUsersByEmail(const Scope& scope, std::string_view prefix) {
  try {
    return db::Find<db::User>(scope.DB(), scope.SQL().UsersByEmailLikeTail, {likePrefix(prefix)});
  } catch (const db::DbError& e) {
    if (e.IsUnavailable()) throw;
    return {};
  }
}

namespace {

// Whether `text` starts with `prefix`, ASCII letters compared without their case and every
// other byte as it is (the look-up's rule, which is LIKE's).
bool startsWithFoldingASCII(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (fold(text[i]) != fold(prefix[i])) return false;
  }
  return true;
}

}  // namespace

void EachUserLOVByEmail(const Scope& scope, std::string_view prefix,
                        const std::function<void(const UserLOVView&)>& each) {
  auto visit = [&](const db::NamedRow& row) {
    // The three texts stay valid together: no column is read twice or converted.
    UserLOVView view{row.TextView("id"), row.TextView("name"), row.TextView("email")};
    if (startsWithFoldingASCII(view.Email, prefix)) each(view);
  };
  const auto& h = scope.DB();
  const auto& sql = scope.SQL();
  if (!sql.UserLovLike.empty()) {
    db::QueryNamed(h, sql.UserLovLike, {likePrefix(prefix)}, visit);
  } else if (auto upper = NoCaseUpperBound(prefix)) {
    // A bound ending in an upper-case letter compares as its lower-case form, which makes
    // the range wider than the prefix ("x@" gives "xA", read as "xa").
    char last = upper->back();
    if (last < 'A' || last > 'Z') {
      db::QueryNamed(h, sql.UserLovBetween, {std::string(prefix), *upper}, visit);
    } else {
      db::QueryNamed(h, sql.UserLovBetweenLike, {std::string(prefix), *upper, likePrefix(prefix)},
                     visit);
    }
  } else {
    db::QueryNamed(h, sql.UserLovFromLike, {std::string(prefix), likePrefix(prefix)}, visit);
  }
}

db::User GetUserByEmail(const Scope& scope, std::string_view prefix) {
  auto user =
      db::First<db::User>(scope.DB(), scope.SQL().FirstUserByEmailLikeTail, {likePrefix(prefix)});
  if (!user) throw db::DbError::NotFound();
  return std::move(*user);
}

db::User SignedInAccount(const Scope& scope, std::string_view userId) {
  auto account = db::First<db::User>(scope.DB(), "WHERE `id` = ?", {userId});
  if (!account) throw core::ApiError(core::LoginRequired());
  return std::move(*account);
}

db::User Impersonate(const Scope& scope, std::string_view prefix) {
  if (!scope.Caller().IsAdmin()) throw core::ApiError(core::AdminOnly());
  db::User account = GetUserByEmail(scope, prefix);
  audit::RecordAlone(scope, {.Action = "user.impersonated",
                             .Target = audit::UserObject(account.Id, account.Name)});
  return account;
}

std::vector<db::User> GetLoginUsers(const Scope& scope) {
  std::vector<db::User> out;
  // The columns LoginUsers selects.
  static const auto columns = db::OnlyColumns<db::User>({"id", "name", "email", "role"});
  db::QueryNamed(scope.DB(), scope.SQL().LoginUsers, {true},
                 [&](const db::NamedRow& row) { db::Scan(row, out.emplace_back(), columns); });
  return out;
}

db::User OAuthUserLogin(const Scope& scope, const core::SessionUser& user,
                        const core::Settings& /*settings*/) {
  try {
    return Transact(scope, [&](const TxScope& tx) {
      // Read inside the write transaction: two first sign-ins are serialised, so only one
      // of them can find the installation without an admin.
      auto found = FindLoginAccount(tx, user.Email);
      db::Time now = db::Now();
      if (found) {
        db::User account = std::move(*found);
        if (account.IsActive && !*account.IsActive) throw core::ApiError(InactiveAccount());
        account.LastLoginDate = now;
        // A returning user keeps the role: promotion belongs to the creation of an account.
        if (!account.Iid || account.Iid->empty()) account.Iid = user.Iid;
        // The account signs itself in: the update is stamped as made by the account.
        core::SessionUser self = user;
        self.Id = account.Id;
        db::VersionedUpdate(tx.ActingFor(self).DB(), account).Update({"last_login_date", "iid"});
        audit::Record(tx, {.Action = "login",
                           .Target = audit::UserObject(account.Id, account.Name),
                           .Detail = {{"method", "google"}},
                           .By = audit::Actor{account.Id, account.Name}});
        return account;
      }
      db::User account;
      account.Iid = user.Iid;
      account.Name = user.Name;
      account.Email = user.Email;
      account.LastLoginDate = now;
      account.Role = hasAnyAdmin(tx) ? "editor" : "admin";
      // An address that differs from a stored one only by case belongs to that account's
      // owner (or is ambiguous, in a database made before addresses were unique so).
      if (emailTaken(tx, account.Email)) throw core::ApiError(UserAlreadyExists());
      db::Insert(tx.DB(), account);
      const audit::Actor self{account.Id, account.Name};
      audit::Record(tx, {.Action = "user.created",
                         .Target = audit::UserObject(account.Id, account.Name),
                         .Detail = {{"email", account.Email}, {"role", account.Role}, {"by", "google"}},
                         .By = self});
      audit::Record(tx, {.Action = "login",
                         .Target = audit::UserObject(account.Id, account.Name),
                         .Detail = {{"method", "google"}},
                         .By = self});
      return account;
    });
  } catch (const db::DbError& e) {
    if (e.IsDuplicateKey()) throw core::ApiError(UserAlreadyExists());
    throw;
  }
}

}  // namespace tessarine::domain
