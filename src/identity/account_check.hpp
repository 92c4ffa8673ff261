// A session as its account is now: every guarded request (and the app-init record) sees the
// account's current active flag and role, and a session ended by log-out stays ended. The
// answers of the database are kept per instance for a few seconds at most; a change made
// through this instance (an account update, a log-out) is seen at once, one made through
// another instance sharing the database within that time.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/session_user.hpp"
#include "core/settings.hpp"
#include "db/db.hpp"
#include "identity/session_cookie.hpp"

namespace tessarine::identity {

// The longest time an answer is kept, and the default.
inline constexpr std::chrono::milliseconds kAccountCacheMax{5000};
inline constexpr std::chrono::milliseconds kAccountCacheDefault{2000};

class AccountCheck {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `keepFor`: how long an answer is reused (clamped to [0, kAccountCacheMax]; 0 asks the
  // database at every request).
  explicit AccountCheck(std::chrono::milliseconds keepFor = kAccountCacheDefault,
                        Clock clock = {});
  // Virtual so that a program may compose the service with a check of its own
  // (app::StartupHooks::AccountCheckHook).
  virtual ~AccountCheck() = default;

  // The user of `session` as the account is now: the sealed user with the account's current
  // role. Throws core::ApiError(LoginRequired) when the account no longer exists, is
  // inactive, or the session was ended; db::DbError when the database fails.
  // Thread-safe.
  virtual core::SessionUser Current(db::Database& db, const Session& session) const;

  // The same answer from what this instance already knows, without the database: nullopt
  // when it knows nothing fresh. For the test of a request's head on an I/O thread.
  virtual std::optional<core::SessionUser> Known(const Session& session) const;

  // Forgets every kept answer: an account changed through this instance.
  void AccountsChanged() const;
  // Ends `session` in the database (until it would have lapsed) and here. Throws
  // db::DbError.
  void EndSession(db::Database& db, const Session& session) const;

  std::chrono::milliseconds KeepFor() const { return keepFor_; }

 private:
  struct Entry {
    bool live = false;  // exists, active, session not ended
    std::string role;
    std::chrono::steady_clock::time_point fetched;
    uint64_t generation = 0;
  };
  // The user of `session` by `e`; throws LoginRequired when not live.
  static core::SessionUser apply(const Session& session, const Entry& e);

  std::chrono::milliseconds keepFor_;
  Clock clock_;
  mutable std::mutex mutex_;
  // By session identifier.
  mutable std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
  mutable uint64_t generation_ = 0;                        // guarded by mutex_
};

// The cache time from the setting TESSARINE_ACCOUNT_CACHE_MS (milliseconds, clamped to
// [0, 5000]); its declared default (kAccountCacheDefault) when unset. A value that is not a
// whole number ends the process (core/settings_table.hpp).
std::chrono::milliseconds AccountCacheSetting(const core::Settings& settings);

}  // namespace tessarine::identity
