// Two-factor codes of local accounts: time-based one-time codes (RFC 6238: HMAC-SHA-1,
// 30-second steps, 6 digits, one step of tolerance either way) and ten single-use recovery
// codes. The shared secret is stored sealed (the caller's Seal), the recovery codes as
// hashes; a code is accepted once: a later step's code only, never the same step again.
// Refusals are thrown as core::ApiError; database failures as db::DbError.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.hpp"
#include "core/settings.hpp"
#include "domain/scope.hpp"

namespace tessarine::domain {

inline constexpr unsigned kTotpStep = 30;
inline constexpr unsigned kTotpDigits = 6;
inline constexpr size_t kRecoveryCodeCount = 10;

core::Message OtpRequired();       // "otp_required": the password was right; a code is needed
core::Message OtpInvalid();        // "otp_invalid": the code is wrong or was used already
core::Message OtpSetupRequired();  // "otp_setup_required": this installation requires codes
core::Message OtpResetNotice();    // "otp_reset": an administrator reset them (a notice)
core::Message OtpLocalOnly();      // "otp_local_only": the account has no password
core::Message OtpNotPending();     // "otp_not_pending": confirm without begin
core::Message OtpAlreadyOn();      // "otp_already_on"
core::Message OtpNotOn();          // "otp_not_on"

// ---- codes (pure) ----

// The code of `secret` (raw bytes) for time `now` with `digits` digits (RFC 6238, SHA-1,
// 30-second steps from the epoch). Throws core::Error when the library fails.
std::string TotpCode(std::string_view secret, std::time_t now, unsigned digits = kTotpDigits);
// The step of a code of `secret` that matches `code` at `now` within one step either way,
// the latest first; nullopt when none does.
std::optional<int64_t> TotpMatch(std::string_view secret, std::string_view code, std::time_t now);
// Unpadded Base32 (RFC 4648) of `bytes`, as authenticator apps take a secret.
std::string Base32(std::string_view bytes);
// "otpauth://totp/<issuer>:<account>?secret=...&issuer=...&algorithm=SHA1&digits=6&period=30"
std::string OtpAuthUri(std::string_view issuer, std::string_view account,
                       std::string_view base32Secret);

// ---- the stored state ----

// How a secret is sealed for storage and opened again (the service's key).
struct SecretSeal {
  std::function<std::string(std::string_view)> seal;
  std::function<std::optional<std::string>(std::string_view)> open;
};

enum class TwoFactorState { kOff, kPending, kOn, kReset };
TwoFactorState GetTwoFactorState(const Scope& scope, std::string_view userId);

// Whether local accounts must use codes by the setting TESSARINE_REQUIRE_TWO_FACTOR ("true"
// or "1").
bool TwoFactorRequired(const core::Settings& settings);
// The administrators' choice, kept in the database (every instance sees it); false when
// none was made. Throws db::DbError.
bool TwoFactorRequiredByAdmin(const Scope& scope);
// Either of the two.
bool TwoFactorRequired(const Scope& scope, const core::Settings& settings);
// Stores the administrators' choice, stamped with the scope's caller.
void SetTwoFactorRequired(const Scope& scope, bool required);

// A fresh secret for `userId`, kept pending until confirmed. Throws OtpAlreadyOn() when
// codes are on. Returns the secret's raw bytes.
std::string BeginTwoFactor(const Scope& scope, std::string_view userId, const SecretSeal& seal);
// Turns codes on when `code` is a current code of the pending secret; returns the ten
// recovery codes (shown once). Throws OtpNotPending(), OtpInvalid().
std::vector<std::string> ConfirmTwoFactor(const Scope& scope, std::string_view userId,
                                          std::string_view code, const SecretSeal& seal,
                                          std::time_t now);
// Consumes `code` (a current one-time code not used before, or an unused recovery code) of
// an account whose codes are on; false when it is neither.
bool UseSecondFactor(const Scope& scope, std::string_view userId, std::string_view code,
                     const SecretSeal& seal, std::time_t now);
// Turns codes off with a valid code. Throws OtpNotOn(), OtpInvalid().
void DisableTwoFactor(const Scope& scope, std::string_view userId, std::string_view code,
                      const SecretSeal& seal, std::time_t now);
// An administrator's reset: codes off, and the person is told at the next sign-in.
// db::DbError::NotFound() when no account has the id.
void ResetTwoFactor(const Scope& scope, std::string_view userId);
// Forgets the reset notice once the person has been told.
void ClearTwoFactorNotice(const Scope& scope, std::string_view userId);

}  // namespace tessarine::domain
