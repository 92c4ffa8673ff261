// What stands between a password guesser and the accounts: a throttle that slows repeated
// failed log-ins with a growing wait, and a password check spent on unknown addresses so
// that their refusal takes as long as a wrong password's and does not tell which addresses
// have accounts.
//
// Failures are counted under three keys: the client address (a scanner trying many
// accounts), the account from that address (a guesser at one account), and the account
// from everywhere, which slows only after many more failures (a guesser spread over many
// addresses), so that a stranger's guesses do not lock the account's owner out.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/message.hpp"
#include "core/settings.hpp"
#include "db/db.hpp"

namespace tessarine::domain {

class Scope;

// "login_throttled": refused without a password check until the wait has passed.
core::Message LoginThrottled();

struct LoginThrottleOptions {
  // Failures a key may have before waits begin: per client address, per account from one
  // address, and per account from all addresses together.
  int freePerAddress = 20;
  int freePerPair = 5;
  int freePerAccount = 100;
  // The first wait; each further failure doubles it, up to `maxWait`.
  std::chrono::milliseconds firstWait{1000};
  std::chrono::milliseconds maxWait{std::chrono::minutes(15)};
  // A key's failures are forgotten this long after its last one.
  std::chrono::milliseconds forgetAfter{std::chrono::hours(1)};
  // Keys remembered at most in memory (the oldest go first when full), so a scan over many
  // addresses cannot grow the table without bound.
  size_t maxKeys = 100000;

  // The defaults, changed by whichever of these variables is set (whole numbers):
  // TESSARINE_LOGIN_FREE_PER_ADDRESS, TESSARINE_LOGIN_FREE_PER_PAIR,
  // TESSARINE_LOGIN_FREE_PER_ACCOUNT, TESSARINE_LOGIN_FIRST_WAIT_MS,
  // TESSARINE_LOGIN_MAX_WAIT_MS. Throws core::Error naming the variable and the value for
  // one that is not a whole number.
  static LoginThrottleOptions FromEnvironment(const core::Environment& env);
};

// Where the failure counts live: this process's memory, or the database, which every
// instance on it shares (DatabaseThrottleStore).
class LoginThrottleStore {
 public:
  using Time = std::chrono::system_clock::time_point;
  struct Entry {
    int failures = 0;
    Time last{};
    Time waitUntil{};
  };
  // The next state of a key from its present one (nullopt: none).
  using Change = std::function<Entry(const std::optional<Entry>&)>;

  virtual ~LoginThrottleStore() = default;
  // The latest waitUntil of `keys` (the epoch when none is known).
  virtual Time WaitUntil(const std::vector<std::string>& keys) = 0;
  // Applies `change` to each of `keys`, each read and written as one step.
  virtual void Apply(const std::vector<std::string>& keys, const Change& change) = 0;
  virtual void Erase(const std::vector<std::string>& keys) = 0;
};

// The counts in this process's memory, at most `maxKeys` of them.
std::unique_ptr<LoginThrottleStore> MemoryThrottleStore(size_t maxKeys,
                                                        std::chrono::milliseconds forgetAfter);
// The counts in the table `login_failure` of `db`; keys forgotten for `forgetAfter` are
// purged now and then. `db` must outlive the store.
std::unique_ptr<LoginThrottleStore> DatabaseThrottleStore(db::Database& db,
                                                          std::chrono::milliseconds forgetAfter);

// Thread-safe when its store is (both stores above are).
class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // `store` empty: the counts are kept in memory.
  explicit LoginThrottle(LoginThrottleOptions options = {}, Clock clock = {},
                         std::unique_ptr<LoginThrottleStore> store = {});

  // Throws core::ApiError(LoginThrottled()) while the address, the account from it or the
  // account as a whole must wait; `retryAfter`, when given, is set to the wait left.
  // `account` is the account's key (LoginAccountKey), `address` the client's address.
  void Admit(std::string_view address, std::string_view account,
             std::chrono::seconds* retryAfter = nullptr);
  // A failed attempt: each key counts one more failure and may have to wait.
  void Failed(std::string_view address, std::string_view account);
  // A successful log-in clears the account's failures (from this address and from all).
  // The address keeps its own, so that signing in to one's own account between guesses
  // does not reset them.
  void Succeeded(std::string_view address, std::string_view account);

 private:
  std::vector<std::string> keys(std::string_view address, std::string_view account) const;
  LoginThrottleStore::Entry next(const std::optional<LoginThrottleStore::Entry>& e, int free,
                                 LoginThrottleStore::Time now) const;

  const LoginThrottleOptions options_;
  const Clock clock_;
  std::unique_ptr<LoginThrottleStore> store_;
};

// The key of the account a log-in names, as log-in finds it: "id:" and its id when an
// account answers to the e-mail (trimmed and folded as log-in does), else "email:" and the
// e-mail trimmed and in lower case. So every spelling that reaches one account counts
// against that account.
std::string LoginAccountKey(const Scope& scope, std::string_view email);

// Compares `password` with a bcrypt hash of the stored cost that matches nothing: the work
// of checking a wrong password, spent when no account has the address given.
void SpendPasswordCheck(std::string_view password);

}  // namespace tessarine::domain
