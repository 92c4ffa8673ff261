// Two-factor codes: the codes themselves (liboath), and their state per account.
#include "domain/two_factor.hpp"

#include <liboath/oath.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/settings_table.hpp"
#include "core/util.hpp"
#include "db/db.hpp"
#include "db/user.hpp"
#include "domain/audit.hpp"

namespace tessarine::domain {

namespace {

// The column order is a contract with load, which reads the values by index.
constexpr const char* kSelect =
    "SELECT `state`, `secret`, `last_step`, `recovery_codes` FROM `user_otp` WHERE `user_id` = ?";
constexpr const char* kDelete = "DELETE FROM `user_otp` WHERE `user_id` = ?";
constexpr const char* kInsert =
    "INSERT INTO `user_otp` (`user_id`, `state`, `secret`, `last_step`, `recovery_codes`, "
    "`updated_date`) VALUES (?, ?, ?, ?, ?, ?)";
// Only a pending row can be turned on, so a row that is already on, or was reset, keeps its step
// and recovery codes.
constexpr const char* kTurnOn =
    "UPDATE `user_otp` SET `state` = 'on', `last_step` = ?, `recovery_codes` = ?, "
    "`updated_date` = ? WHERE `user_id` = ? AND `state` = 'pending'";
// The step only rises: of two sign-ins with one code, the second changes no row.
constexpr const char* kUseStep =
    "UPDATE `user_otp` SET `last_step` = ? WHERE `user_id` = ? AND `state` = 'on' AND "
    "`last_step` < ?";
// Compare and swap: of two sign-ins with one recovery code, the second changes no row.
constexpr const char* kUseRecovery =
    "UPDATE `user_otp` SET `recovery_codes` = ? WHERE `user_id` = ? AND `state` = 'on' AND "
    "`recovery_codes` = ?";
constexpr const char* kPolicyName = "require_two_factor";
constexpr const char* kReadSetting = "SELECT `value` FROM `setting` WHERE `name` = ?";
constexpr const char* kDeleteSetting = "DELETE FROM `setting` WHERE `name` = ?";
constexpr const char* kInsertSetting =
    "INSERT INTO `setting` (`name`, `value`, `updated_date`, `updated_by_id`) VALUES (?, ?, ?, ?)";
// The condition on the state protects an account that has begun a new setup since the reset: its
// pending or on row is left alone.
constexpr const char* kClearNotice =
    "DELETE FROM `user_otp` WHERE `user_id` = ? AND `state` = 'reset'";

// Letters and digits that cannot be read as one another.
constexpr std::string_view kRecoveryAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";

// One `user_otp` row in memory. The secret is still sealed here and passes through openSecret
// before use; lastStep is the newest time step already spent, 0 when none was.
struct Stored {
  TwoFactorState state = TwoFactorState::kOff;
  std::string secret;  // sealed
  int64_t lastStep = 0;
  std::string recovery;  // hashes joined by ","
};

// Any text other than the three known ones reads as off.
TwoFactorState stateOf(std::string_view text) {
  if (text == "pending") return TwoFactorState::kPending;
  if (text == "on") return TwoFactorState::kOn;
  if (text == "reset") return TwoFactorState::kReset;
  return TwoFactorState::kOff;
}

// An empty result means the account has no row, which GetTwoFactorState reports as off.
std::optional<Stored> load(const Scope& scope, std::string_view userId) {
  std::optional<Stored> out;
  scope.DB().Query(kSelect, {userId}, [&](const db::Row& row) {
    out.emplace();
    out->state = stateOf(row.TextView(0));
    out->secret = row.Text(1);
    out->lastStep = row.Int(2);
    out->recovery = row.Text(3);
  });
  return out;
}

// TotpCode and Base32 call this before touching liboath. If the start fails, the exception leaves
// the flag unset, so the next call tries again.
void initOath() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (oath_init() != OATH_OK) throw core::Error("two-factor codes: library start failed");
  });
}

// What a person types, as compared: without blanks and dashes, letters in lower case.
std::string normalise(std::string_view code) {
  std::string out;
  for (char c : code) {
    if (c == ' ' || c == '-' || c == '\t') continue;
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

// The user id is part of the hashed text, so the same code gives different hashes for two
// accounts. Because the code is normalised first, "ABCDE-FGH23" and "abcde fgh23" give the same
// hash. A change to this format would invalidate the recovery codes already stored.
std::string recoveryHash(std::string_view userId, std::string_view code) {
  std::string text = std::string(userId) + ":" + normalise(code);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return core::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Each random byte gives one character, with a dash after the fifth: ten characters in the form
// "xxxxx-xxxxx". The dash is for reading only, as normalise drops it before hashing.
std::string newRecoveryCode() {
  std::string bytes = core::RandomBytes(10);
  std::string code;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 5) code += '-';
    // 31 letters; 256 % 31 leaves a bias below one in a hundred, far from mattering here.
    code += kRecoveryAlphabet[static_cast<unsigned char>(bytes[i]) % kRecoveryAlphabet.size()];
  }
  return code;
}

std::string openSecret(const Stored& s, const SecretSeal& seal) {
  auto secret = seal.open(s.secret);
  // A secret sealed under another service key cannot be read: such codes never match, and
  // an administrator's reset lets the person set them up again.
  return secret.value_or("");
}

// Expects normalised text, so "123 456" has already become "123456". Recovery codes fail this test
// by their length and go on to the recovery check.
bool isTotpShaped(std::string_view code) {
  return code.size() == kTotpDigits &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

core::Message OtpRequired() { return core::Refuse(core::Refusal::kOtpRequired); }
core::Message OtpInvalid() { return core::Refuse(core::Refusal::kOtpInvalid); }
core::Message OtpSetupRequired() { return core::Refuse(core::Refusal::kOtpSetupRequired); }
core::Message OtpResetNotice() { return core::Refuse(core::Refusal::kOtpReset); }
core::Message OtpLocalOnly() { return core::Refuse(core::Refusal::kOtpLocalOnly); }
core::Message OtpNotPending() { return core::Refuse(core::Refusal::kOtpNotPending); }
core::Message OtpAlreadyOn() { return core::Refuse(core::Refusal::kOtpAlreadyOn); }
core::Message OtpNotOn() { return core::Refuse(core::Refusal::kOtpNotOn); }

// The zero before `digits` is the start of the time count, the Unix epoch; the one after it is the
// flags value, which selects HMAC-SHA1 and so agrees with the algorithm named in OtpAuthUri. The
// buffer has room for the digits and the closing zero byte.
std::string TotpCode(std::string_view secret, std::time_t now, unsigned digits) {
  initOath();
  char out[16] = {};
  if (oath_totp_generate2(secret.data(), secret.size(), now, kTotpStep, 0, digits, 0, out) !=
      OATH_OK) {
    throw core::Error("two-factor codes: the code could not be made");
  }
  return out;
}

std::optional<int64_t> TotpMatch(std::string_view secret, std::string_view typed, std::time_t now) {
  std::string code = normalise(typed);
  if (secret.empty() || !isTotpShaped(code)) return std::nullopt;
  // Accepts the next, the current and the previous step, which allows for clocks that differ a
  // little. With steps of 30 seconds and `now` at 100, the times tried are 130, 100 and 70, which
  // are steps 4, 3 and 2.
  for (int delta : {1, 0, -1}) {
    std::time_t t = now + delta * static_cast<std::time_t>(kTotpStep);
    if (core::ConstantTimeEquals(TotpCode(secret, t), code)) {
      // Returns the step that matched, not the current one, because callers store it to refuse the
      // same code later.
      return static_cast<int64_t>(t / kTotpStep);
    }
  }
  return std::nullopt;
}

std::string Base32(std::string_view bytes) {
  initOath();
  char* out = nullptr;
  size_t len = 0;
  if (oath_base32_encode(bytes.data(), bytes.size(), &out, &len) != OATH_OK) {
    throw core::Error("two-factor codes: base32 failed");
  }
  // liboath allocates the buffer with malloc, so it is released with free. Ownership is taken
  // before the string is built, so a failed allocation there does not leak it.
  std::unique_ptr<char, decltype(&free)> owned(out, &free);
  std::string text(out, len);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string OtpAuthUri(std::string_view issuer, std::string_view account,
                       std::string_view base32Secret) {
  auto escape = [](std::string_view s) {
    std::string out;
    // Read as unsigned so that bytes from 0x80 up give valid indexes into the hex digits. A blank,
    // 0x20, becomes "%20", and a colon becomes "%3A", so it cannot be taken for the one between
    // issuer and account.
    for (unsigned char c : s) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '~' || c == '@') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += "0123456789ABCDEF"[c >> 4];
        out += "0123456789ABCDEF"[c & 15];
      }
    }
    return out;
  };
  // The digits and period written here must match kTotpDigits and kTotpStep, or the app's codes
  // would not match those computed by TotpCode.
  return "otpauth://totp/" + escape(issuer) + ":" + escape(account) +
         "?secret=" + std::string(base32Secret) + "&issuer=" + escape(issuer) +
         "&algorithm=SHA1&digits=6&period=30";
}

TwoFactorState GetTwoFactorState(const Scope& scope, std::string_view userId) {
  auto s = load(scope, userId);
  return s ? s->state : TwoFactorState::kOff;
}

bool TwoFactorRequired(const core::Settings& settings) {
  return core::FlagSetting(settings.env, "TESSARINE_REQUIRE_TWO_FACTOR");
}

// Without a stored row the policy is off, and only the exact text "true" turns it on.
bool TwoFactorRequiredByAdmin(const Scope& scope) {
  bool required = false;
  scope.DB().Query(kReadSetting, {kPolicyName},
                   [&](const db::Row& row) { required = row.TextView(0) == "true"; });
  return required;
}

// Either source is enough: when the environment demands two factors, the stored setting cannot
// switch that off, and it is not even queried.
bool TwoFactorRequired(const Scope& scope, const core::Settings& settings) {
  return TwoFactorRequired(settings) || TwoFactorRequiredByAdmin(scope);
}

void SetTwoFactorRequired(const Scope& scope, bool required) {
  const std::string by = scope.Caller().Id;
  // Delete and insert share a transaction, so the setting is replaced whether or not a row
  // existed, and a failed insert brings the old value back.
  Transact(scope, [&](const TxScope& tx) {
    tx.DB().Exec(kDeleteSetting, {kPolicyName});
    tx.DB().Exec(kInsertSetting, {kPolicyName, required ? "true" : "false", db::Now(), by});
  });
}

// Starts or restarts a setup. A pending or reset row is replaced, so the secret of an earlier
// unfinished setup stops working; an account that is on is refused. Only the sealed secret is
// stored, while the raw one is returned for display to the user. The state stays pending until
// ConfirmTwoFactor accepts a code.
std::string BeginTwoFactor(const Scope& scope, std::string_view userId, const SecretSeal& seal) {
  std::string secret = core::RandomBytes(20);
  std::string sealed = seal.seal(secret);
  Transact(scope, [&](const TxScope& tx) {
    auto s = load(tx, userId);
    if (s && s->state == TwoFactorState::kOn) throw core::ApiError(OtpAlreadyOn());
    tx.DB().Exec(kDelete, {userId});
    tx.DB().Exec(kInsert, {userId, "pending", db::Secret{sealed}, 0, "", db::Now()});
  });
  return secret;
}

namespace {

// The account's two-factor codes turned "on", "off" or "reset", in the change's transaction.
void recordTwoFactor(const TxScope& tx, std::string_view userId, std::string_view state) {
  std::string name;
  tx.DB().Query(tx.SQL().UserName, {userId}, [&](const db::Row& row) { name = row.Text(0); });
  audit::Record(tx, {.Action = "user.changed",
                     .Target = audit::UserObject(userId, name),
                     .Detail = {{"twoFactor", state}}});
}

}  // namespace

std::vector<std::string> ConfirmTwoFactor(const Scope& scope, std::string_view userId,
                                          std::string_view code, const SecretSeal& seal,
                                          std::time_t now) {
  return Transact(scope, [&](const TxScope& tx) {
    auto s = load(tx, userId);
    if (!s || s->state != TwoFactorState::kPending) throw core::ApiError(OtpNotPending());
    auto step = TotpMatch(openSecret(*s, seal), code, now);
    if (!step) throw core::ApiError(OtpInvalid());
    // The plain codes exist only in this return value; the database gets their hashes, joined by
    // commas, so the person has to note them now.
    std::vector<std::string> codes;
    std::string hashes;
    for (size_t i = 0; i < kRecoveryCodeCount; ++i) {
      codes.push_back(newRecoveryCode());
      if (!hashes.empty()) hashes += ',';
      hashes += recoveryHash(userId, codes.back());
    }
    // The confirming code counts as used.
    tx.DB().Exec(kTurnOn, {*step, db::Secret{hashes}, db::Now(), userId});
    recordTwoFactor(tx, userId, "on");
    return codes;
  });
}

// Tries the text as a time code first, then as a recovery code, and spends whichever matches.
// False covers every refusal, including an account that is not on.
bool UseSecondFactor(const Scope& scope, std::string_view userId, std::string_view code,
                     const SecretSeal& seal, std::time_t now) {
  auto s = load(scope, userId);
  if (!s || s->state != TwoFactorState::kOn) return false;
  if (auto step = TotpMatch(openSecret(*s, seal), code, now)) {
    // With last_step at 100, a code of step 100 or 99 is refused and one of step 101 passes. The
    // update repeats the comparison, as another sign-in may have used the step since the row was
    // loaded; its row count decides.
    if (*step <= s->lastStep) return false;
    return scope.DB().Exec(kUseStep, {*step, userId, *step}) == 1;
  }
  std::string hash = recoveryHash(userId, code);
  auto hashes = core::Split(s->recovery, ',');
  std::string rest;
  bool found = false;
  // Rebuilds the list without the matching hash: "a,b,c" with b used becomes "a,c", and using the
  // last one leaves an empty text. Only the first match is taken out.
  for (auto h : hashes) {
    if (h.empty()) continue;
    if (!found && core::ConstantTimeEquals(h, hash)) {
      found = true;
      continue;
    }
    if (!rest.empty()) rest += ',';
    rest += h;
  }
  if (!found) return false;
  // The old list is sent along for comparison. If another sign-in changed it in the meantime, no
  // row matches and the result is false, so that sign-in's used code is not put back.
  return scope.DB().Exec(kUseRecovery, {db::Secret{rest}, userId, db::Secret{s->recovery}}) == 1;
}

void DisableTwoFactor(const Scope& scope, std::string_view userId, std::string_view code,
                      const SecretSeal& seal, std::time_t now) {
  // Checked on its own because UseSecondFactor returns false both for an account that is not on
  // and for a wrong code, and the two need different refusals.
  if (GetTwoFactorState(scope, userId) != TwoFactorState::kOn) throw core::ApiError(OtpNotOn());
  if (!UseSecondFactor(scope, userId, code, seal, now)) throw core::ApiError(OtpInvalid());
  Transact(scope, [&](const TxScope& tx) {
    tx.DB().Exec(kDelete, {userId});
    recordTwoFactor(tx, userId, "off");
  });
}

void ResetTwoFactor(const Scope& scope, std::string_view userId) {
  Transact(scope, [&](const TxScope& tx) {
    // Checked before anything is written, so an unknown id leaves neither a row nor an audit
    // entry.
    if (!db::First<db::User>(tx.DB(), "WHERE `id` = ?", {userId})) throw db::DbError::NotFound();
    tx.DB().Exec(kDelete, {userId});
    // The old secret and recovery codes are gone; the row remains only to carry the "reset" state.
    // UseSecondFactor refuses such an account, and BeginTwoFactor may replace the row.
    tx.DB().Exec(kInsert, {userId, "reset", "", 0, "", db::Now()});
    recordTwoFactor(tx, userId, "reset");
  });
}

void ClearTwoFactorNotice(const Scope& scope, std::string_view userId) {
  scope.DB().Exec(kClearNotice, {userId});
}

}  // namespace tessarine::domain
