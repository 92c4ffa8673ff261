// What stands between a password guesser and the accounts: a throttle that slows repeated
// failed log-ins from one address and against one account with a growing wait, and a
// password check spent on unknown addresses so that their refusal takes as long as a wrong
// password's and does not tell which addresses have accounts.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/message.hpp"
#include "core/settings.hpp"

namespace tessarine::domain {

// "login_throttled": refused without a password check until the wait has passed.
core::Message LoginThrottled();

struct LoginThrottleOptions {
  // Failures a key may have before waits begin: per address and per account.
  int freePerAddress = 20;
  int freePerAccount = 5;
  // The first wait; each further failure doubles it, up to `maxWait`.
  std::chrono::milliseconds firstWait{1000};
  std::chrono::milliseconds maxWait{std::chrono::minutes(15)};
  // A key's failures are forgotten this long after its last one.
  std::chrono::milliseconds forgetAfter{std::chrono::hours(1)};
  // Keys remembered at most (the oldest go first when full), so a scan over many
  // addresses cannot grow the table without bound.
  size_t maxKeys = 100000;

  // The defaults, changed by whichever of these variables is set (whole numbers):
  // TESSARINE_LOGIN_FREE_PER_ADDRESS, TESSARINE_LOGIN_FREE_PER_ACCOUNT,
  // TESSARINE_LOGIN_FIRST_WAIT_MS, TESSARINE_LOGIN_MAX_WAIT_MS. Throws core::Error naming
  // the variable for a value that is not a whole number.
  static LoginThrottleOptions FromEnvironment(const core::Environment& env);
};

// Counts failed log-ins per client address and per account (the e-mail, compared without
// case). Thread-safe: every member takes the one mutex.
class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit LoginThrottle(LoginThrottleOptions options = {}, Clock clock = {});

  // Throws core::ApiError(LoginThrottled()) while the address or the account must wait.
  void Admit(std::string_view address, std::string_view email);
  // A failed attempt: both keys count one more failure and may have to wait.
  void Failed(std::string_view address, std::string_view email);
  // A successful log-in clears the account's failures. The address keeps its own, so that
  // signing in to one's own account between guesses does not reset them.
  void Succeeded(std::string_view email);

 private:
  struct Entry {
    int failures = 0;
    std::chrono::steady_clock::time_point last{};
    std::chrono::steady_clock::time_point waitUntil{};
  };
  void fail(const std::string& key, int free, std::chrono::steady_clock::time_point now);
  bool waiting(const std::string& key, std::chrono::steady_clock::time_point now);
  void prune(std::chrono::steady_clock::time_point now);

  const LoginThrottleOptions options_;
  const Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_; "a:" / "u:" keys
};

// Compares `password` with a bcrypt hash of the stored cost that matches nothing: the work
// of checking a wrong password, spent when no account has the address given.
void SpendPasswordCheck(std::string_view password);

}  // namespace tessarine::domain
