// The throttled password check and the second step of a local log-in.
#include "domain/password_login.hpp"

#include "core/util.hpp"
#include "domain/users.hpp"

namespace tessarine::domain {

namespace {

// `key`: the account's key (LoginAccountKey), read once per log-in.
db::User checkPassword(const Scope& scope, LoginThrottle& throttle, const PasswordLogin& login,
                       const std::string& key, const core::Settings& settings,
                       std::chrono::seconds* retryAfter) {
  // Stands outside the try, so a refusal for waiting is not itself counted as a failure, and no
  // password is checked while the wait lasts.
  throttle.Admit(login.Address, key, retryAfter);
  try {
    return LocalLogin(scope, login.Email, login.Password, settings);
  } catch (const core::ApiError& e) {
    // Only a wrong log-in counts as a guess. Other refusals pass through uncounted.
    if (e.message().Is(core::Refusal::kInvalidLogin)) throttle.Failed(login.Address, key);
    throw;
  }
}

std::optional<core::Message> secondFactor(const Scope& scope, const db::User& account,
                                          LoginThrottle& throttle, const PasswordLogin& login,
                                          const std::string& key, const core::Settings& settings,
                                          const SecretSeal& seal, std::time_t now) {
  // An account with codes on must give one. Otherwise a site-wide requirement refuses the log-in,
  // and only after that can a reset account pass with a notice.
  auto state = GetTwoFactorState(scope, account.Id);
  if (state == TwoFactorState::kOn) {
    // A blank code is a request for one, not a guess, so it adds no failure.
    if (core::Trim(login.Otp).empty()) throw core::ApiError(OtpRequired());
    if (!UseSecondFactor(scope, account.Id, login.Otp, seal, now)) {
      // Counted under the same keys as a wrong password, so someone who knows the password still
      // meets growing waits when guessing codes.
      throttle.Failed(login.Address, key);
      throw core::ApiError(OtpInvalid());
    }
    return std::nullopt;
  }
  if (TwoFactorRequired(scope, settings)) {
    throw core::ApiError(state == TwoFactorState::kReset ? core::Refusal::kOtpSetupAgain
                                                         : core::Refusal::kOtpSetupRequired);
  }
  if (state == TwoFactorState::kReset) {
    // The log-in goes on here; the notice is cleared as it is handed over.
    ClearTwoFactorNotice(scope, account.Id);
    return OtpResetNotice();
  }
  return std::nullopt;
}

}  // namespace

db::User CheckPassword(const Scope& scope, LoginThrottle& throttle, const PasswordLogin& login,
                       const core::Settings& settings, std::chrono::seconds* retryAfter) {
  // Success here clears no failures, because a second step may still follow.
  return checkPassword(scope, throttle, login, LoginAccountKey(scope, login.Email), settings,
                       retryAfter);
}

std::optional<core::Message> SecondFactorAtLogin(const Scope& scope, const db::User& account,
                                                 LoginThrottle& throttle,
                                                 const PasswordLogin& login,
                                                 const core::Settings& settings,
                                                 const SecretSeal& seal, std::time_t now) {
  // Works out the same key as CheckPassword from the same e-mail, so both steps add to one count.
  // A right code does not clear it.
  return secondFactor(scope, account, throttle, login, LoginAccountKey(scope, login.Email),
                      settings, seal, now);
}

LoginOutcome LogInWithPassword(const Scope& scope, LoginThrottle& throttle,
                               const PasswordLogin& login, const core::Settings& settings,
                               const SecretSeal& seal, std::time_t now,
                               std::chrono::seconds* retryAfter) {
  const std::string key = LoginAccountKey(scope, login.Email);
  LoginOutcome out;
  try {
    out.Account = checkPassword(scope, throttle, login, key, settings, retryAfter);
  } catch (const core::ApiError& e) {
    // Recorded here because a throttled attempt never reaches LocalLogin.
    if (e.message().Is(core::Refusal::kLoginThrottled)) RecordThrottledLogin(scope, login.Email);
    throw;
  }
  // An account with two-factor codes signs in only with one of them as well.
  out.Notice = secondFactor(scope, out.Account, throttle, login, key, settings, seal, now);
  // Must come after both steps. Clearing once the password was right would let its holder reset
  // the count between code guesses by logging in again.
  throttle.Succeeded(login.Address, key);
  return out;
}

void TurnOffTwoFactor(const Scope& scope, LoginThrottle& throttle, const db::User& account,
                      std::string_view address, std::string_view code, const SecretSeal& seal,
                      std::time_t now) {
  const std::string key = LoginAccountKey(scope, account.Email);
  // Shares the log-in's keys, so wrong codes given here also slow log-ins to this account, and the
  // reverse.
  throttle.Admit(address, key);
  try {
    DisableTwoFactor(scope, account.Id, code, seal, now);
  } catch (const core::ApiError& e) {
    // Only a wrong code counts. Turning codes off successfully leaves earlier failures in place.
    if (e.message().Is(core::Refusal::kOtpInvalid)) throttle.Failed(address, key);
    throw;
  }
}

}  // namespace tessarine::domain
