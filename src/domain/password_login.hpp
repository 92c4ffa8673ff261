// A log-in with an e-mail address and a password as the sign-in routes run it: the throttle
// around the password check, then the account's second factor.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/message.hpp"
#include "core/settings.hpp"
#include "db/user.hpp"
#include "domain/login_guard.hpp"
#include "domain/scope.hpp"
#include "domain/two_factor.hpp"

namespace tessarine::domain {

// What a person typed, and where from.
struct PasswordLogin {
  std::string Email;
  std::string Password;
  std::string Otp;      // the code of the second factor, "" when none was sent
  std::string Address;  // the client's address, without its port
};

// The password step: LoginThrottle::Admit (refused: LoginThrottled(), `retryAfter`, when
// given, set to the wait left), then LocalLogin, whose InvalidLogin() counts as a failure.
// Returns the account; throws LocalLogin's refusals. `scope` acts for no one.
db::User CheckPassword(const Scope& scope, LoginThrottle& throttle, const PasswordLogin& login,
                       const core::Settings& settings, std::chrono::seconds* retryAfter = nullptr);

// The second step for `account`, whose password was right: with its codes on, OtpRequired()
// without a code and OtpInvalid() (counted as a failure under `login`'s keys) for a wrong or
// used one; OtpSetupRequired() when codes are required and not set up (in the words of the
// reset notice after an administrator turned them off). Returns the notice to show once
// (an administrator turned the codes off) or nothing.
std::optional<core::Message> SecondFactorAtLogin(const Scope& scope, const db::User& account,
                                                 LoginThrottle& throttle,
                                                 const PasswordLogin& login,
                                                 const core::Settings& settings,
                                                 const SecretSeal& seal, std::time_t now);

// A whole log-in: CheckPassword (a throttled attempt recorded in the audit trail), then
// SecondFactorAtLogin, then the throttle's success. Returns the account and the notice.
struct LoginOutcome {
  db::User Account;
  std::optional<core::Message> Notice;
};
LoginOutcome LogInWithPassword(const Scope& scope, LoginThrottle& throttle,
                               const PasswordLogin& login, const core::Settings& settings,
                               const SecretSeal& seal, std::time_t now,
                               std::chrono::seconds* retryAfter);

// Turns `account`'s codes off with one of its codes (DisableTwoFactor), behind the throttle
// of its log-ins: guessing codes here counts as guessing them at log-in (an OtpInvalid()
// is a failure under `address` and the account's key).
void TurnOffTwoFactor(const Scope& scope, LoginThrottle& throttle, const db::User& account,
                      std::string_view address, std::string_view code, const SecretSeal& seal,
                      std::time_t now);

}  // namespace tessarine::domain
