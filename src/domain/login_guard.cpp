// Log-in throttling, its two stores, and the equal-work check for unknown addresses.
#include "domain/login_guard.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>
#include <vector>

#include "core/settings_table.hpp"
#include "core/util.hpp"
#include "domain/scope.hpp"
#include "domain/users.hpp"

namespace tessarine::domain {

// Slows repeated failed log-ins by keeping, per key, a failure count and a time before which
// attempts are refused. LoginThrottle holds the policy: Admit reads the latest wait among the
// three keys of an attempt, Failed advances each key through next, and Succeeded erases two of
// them. The stores only keep entries and run the change handed to them, so memory and database
// follow the same arithmetic. A caller asks Admit before checking a password, then reports the
// result with the same address and account key, or the failure lands on another count.
core::Message LoginThrottled() {
  return core::Refuse(core::Refusal::kLoginThrottled);
}

namespace {

using Entry = LoginThrottleStore::Entry;
using Time = LoginThrottleStore::Time;

// Works byte by byte. The cast to unsigned char matters, because std::tolower is undefined for the
// negative values a plain char can hold.
std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Anything finer than a millisecond is cut off, so a wait read back from the table can end up to 1
// ms earlier than the one computed.
int64_t toMs(Time t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
Time fromMs(int64_t ms) { return Time(std::chrono::milliseconds(ms)); }

// One mutex covers each whole operation, so two failures on the same key cannot both start from
// the same old count.
class MemoryStore : public LoginThrottleStore {
 public:
  MemoryStore(size_t maxKeys, std::chrono::milliseconds forgetAfter)
      : maxKeys_(maxKeys), forgetAfter_(forgetAfter) {}

  Time WaitUntil(const std::vector<std::string>& keys) override {
    std::lock_guard lock(mutex_);
    Time latest{};
    for (const auto& k : keys) {
      if (auto it = entries_.find(k); it != entries_.end()) {
        latest = std::max(latest, it->second.waitUntil);
      }
    }
    return latest;
  }
  void Apply(const std::vector<std::string>& keys, const Change& change) override {
    std::lock_guard lock(mutex_);
    // Room is made before the new keys go in. Keys already present are counted again here, so
    // pruning may start slightly early.
    if (entries_.size() + keys.size() > maxKeys_) prune();
    for (const auto& k : keys) {
      auto it = entries_.find(k);
      // The change runs with the mutex held and so must not call back into this store.
      Entry e = change(it == entries_.end() ? std::nullopt : std::optional<Entry>(it->second));
      entries_[k] = e;
      newest_ = std::max(newest_, e.last);
    }
  }
  void Erase(const std::vector<std::string>& keys) override {
    std::lock_guard lock(mutex_);
    for (const auto& k : keys) entries_.erase(k);
  }

 private:
  // Drops what is forgotten anyway; when that is not enough, the half least recently failed.
  void prune() {
    // The caller must hold mutex_. The store has no clock of its own, so the latest failure time
    // it has seen stands for now; this follows whatever clock the throttle was given.
    Time now = newest_;
    std::erase_if(entries_, [&](const auto& kv) {
      // Both conditions are needed: with a maxWait longer than forgetAfter, a key could otherwise
      // be dropped while its wait still runs.
      return now - kv.second.last >= forgetAfter_ && now >= kv.second.waitUntil;
    });
    if (entries_.size() < maxKeys_) return;
    std::vector<Time> times;
    times.reserve(entries_.size());
    for (const auto& [k, e] : entries_) times.push_back(e.last);
    // The median failure time is the cut. With times 1, 2, 3 and 4 the middle index is 2 and the
    // cut is 3, so 1 and 2 go. nth_element finds it without a full sort.
    auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    auto cut = *middle;
    std::erase_if(entries_, [&](const auto& kv) { return kv.second.last < cut; });
  }

  const size_t maxKeys_;
  const std::chrono::milliseconds forgetAfter_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
  Time newest_{};                                   // guarded by mutex_
};

// The table is the same in both dialects; its times are milliseconds since the epoch, so
// that every instance compares them alike whatever its clock's zone.
constexpr std::string_view kSelect =
    "SELECT `failures`, `last_ms`, `wait_until_ms` FROM `login_failure` WHERE "
    "`throttle_key` = ?";
// Three placeholders fit the three keys of one log-in, so Admit needs a single query.
constexpr std::string_view kLatestWait =
    "SELECT MAX(`wait_until_ms`) FROM `login_failure` WHERE `throttle_key` IN (?, ?, ?)";
constexpr std::string_view kUpdate =
    "UPDATE `login_failure` SET `failures` = ?, `last_ms` = ?, `wait_until_ms` = ? WHERE "
    "`throttle_key` = ?";
constexpr std::string_view kInsert =
    "INSERT INTO `login_failure` (`throttle_key`, `failures`, `last_ms`, `wait_until_ms`) "
    "VALUES (?, ?, ?, ?)";
constexpr std::string_view kDelete = "DELETE FROM `login_failure` WHERE `throttle_key` = ?";
constexpr std::string_view kPurge =
    "DELETE FROM `login_failure` WHERE `last_ms` < ? AND `wait_until_ms` < ?";

class DatabaseStore : public LoginThrottleStore {
 public:
  DatabaseStore(db::Database& db, std::chrono::milliseconds forgetAfter)
      : db_(db), forgetAfter_(forgetAfter) {}

  Time WaitUntil(const std::vector<std::string>& keys) override {
    Scope scope = Scope::For(db_, nullptr);
    int64_t latest = 0;
    // Keys go in threes, and a short last group repeats the final key: with four keys the second
    // query binds the fourth three times, which IN treats as one. With no keys the loop is skipped
    // and the epoch is returned.
    for (size_t at = 0; at < keys.size(); at += 3) {
      db::Params p;
      for (size_t i = 0; i < 3; ++i) p.emplace_back(keys[std::min(at + i, keys.size() - 1)]);
      scope.DB().Query(kLatestWait, p, [&](const db::Row& r) {
        // MAX over no matching rows still yields one row, holding NULL.
        if (!r.IsNull(0)) latest = std::max(latest, r.Int(0));
      });
    }
    return fromMs(latest);
  }
  void Apply(const std::vector<std::string>& keys, const Change& change) override {
    Scope scope = Scope::For(db_, nullptr);
    Time now = std::chrono::system_clock::now();
    Transact(scope, [&](const TxScope& tx) {
      for (const auto& k : keys) {
        // Stays empty when the key has no row, which tells the change to start afresh and picks
        // the insert below.
        std::optional<Entry> old;
        tx.DB().Query(kSelect, {k}, [&](const db::Row& r) {
          old = Entry{static_cast<int>(r.Int(0)), fromMs(r.Int(1)), fromMs(r.Int(2))};
        });
        Entry e = change(old);
        if (old) {
          tx.DB().Exec(kUpdate, {e.failures, toMs(e.last), toMs(e.waitUntil), k});
        } else {
          tx.DB().Exec(kInsert, {k, e.failures, toMs(e.last), toMs(e.waitUntil)});
        }
      }
      // Now and then the keys long forgotten go.
      if (calls_.fetch_add(1, std::memory_order_relaxed) % 64 == 0) {
        // fetch_add returns the old value, so calls 0, 64, 128 and so on purge. Failed calls Apply
        // once per key, which makes that about every 21 failures. A row goes only when its wait is
        // over too.
        tx.DB().Exec(kPurge, {toMs(now - forgetAfter_), toMs(now)});
      }
      return 0;
    });
  }
  void Erase(const std::vector<std::string>& keys) override {
    Scope scope = Scope::For(db_, nullptr);
    Transact(scope, [&](const TxScope& tx) {
      for (const auto& k : keys) tx.DB().Exec(kDelete, {k});
      return 0;
    });
  }

 private:
  db::Database& db_;
  const std::chrono::milliseconds forgetAfter_;
  std::atomic<uint64_t> calls_{0};
};

}  // namespace

std::unique_ptr<LoginThrottleStore> MemoryThrottleStore(size_t maxKeys,
                                                        std::chrono::milliseconds forgetAfter) {
  return std::make_unique<MemoryStore>(maxKeys, forgetAfter);
}

std::unique_ptr<LoginThrottleStore> DatabaseThrottleStore(db::Database& db,
                                                          std::chrono::milliseconds forgetAfter) {
  return std::make_unique<DatabaseStore>(db, forgetAfter);
}

LoginThrottleOptions LoginThrottleOptions::FromEnvironment(const core::Environment& env) {
  LoginThrottleOptions o;
  auto whole = [&](std::string_view name, auto& field, auto make) {
    field = make(core::WholeSetting(env, name));
  };
  // Capped at 2^30 before narrowing, so a huge setting cannot wrap around in an int.
  auto count = [](int64_t v) { return static_cast<int>(std::min<int64_t>(v, 1 << 30)); };
  auto ms = [](int64_t v) { return std::chrono::milliseconds(v); };
  whole("TESSARINE_LOGIN_FREE_PER_ADDRESS", o.freePerAddress, count);
  whole("TESSARINE_LOGIN_FREE_PER_PAIR", o.freePerPair, count);
  whole("TESSARINE_LOGIN_FREE_PER_ACCOUNT", o.freePerAccount, count);
  whole("TESSARINE_LOGIN_FIRST_WAIT_MS", o.firstWait, ms);
  whole("TESSARINE_LOGIN_MAX_WAIT_MS", o.maxWait, ms);
  return o;
}

// An empty clock means the system clock, and tests pass their own to move time by hand.
LoginThrottle::LoginThrottle(LoginThrottleOptions options, Clock clock,
                             std::unique_ptr<LoginThrottleStore> store)
    : options_(options),
      clock_(clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); }),
      store_(store ? std::move(store)
                   : MemoryThrottleStore(options.maxKeys, options.forgetAfter)) {}

// The address's key, the account's from that address, the account's from everywhere.
std::vector<std::string> LoginThrottle::keys(std::string_view address,
                                             std::string_view account) const {
  std::string a = lowered(account);
  return {"a:" + std::string(address), "p:" + a + " " + std::string(address), "u:" + a};
}

Entry LoginThrottle::next(const std::optional<Entry>& old, int free, Time now) const {
  Entry e = old.value_or(Entry{});
  // The age is tested before this failure is added, so after a long enough pause it counts as the
  // first.
  if (e.failures > 0 && now - e.last >= options_.forgetAfter) e = Entry{};
  ++e.failures;
  e.last = now;
  int over = e.failures - free;
  // Within the allowance only the count and time change. With 5 free, a 1 s first wait and a 15
  // min cap, failure 6 waits 1 s, failure 7 waits 2 s, and failure 16 would wait 1024 s but gets
  // 900 s.
  if (over <= 0) return e;
  // firstWait · 2^(over-1), capped; the shift is bounded so it cannot overflow.
  auto wait = options_.firstWait * (int64_t{1} << std::min(over - 1, 30));
  if (wait > options_.maxWait || wait < options_.firstWait) wait = options_.maxWait;
  e.waitUntil = now + wait;
  return e;
}

void LoginThrottle::Admit(std::string_view address, std::string_view account,
                          std::chrono::seconds* retryAfter) {
  Time now = clock_();
  Time until = store_->WaitUntil(keys(address, account));
  // An attempt exactly at the end of the wait is let through. Admit itself records nothing.
  if (now < until) {
    // Rounded up, so 1200 ms left is reported as 2 s and a client that waits that long does not
    // come back too early.
    if (retryAfter != nullptr) {
      *retryAfter = std::chrono::ceil<std::chrono::seconds>(until - now);
    }
    throw core::ApiError(LoginThrottled());
  }
}

void LoginThrottle::Failed(std::string_view address, std::string_view account) {
  Time now = clock_();
  auto k = keys(address, account);
  const int free[] = {options_.freePerAddress, options_.freePerPair, options_.freePerAccount};
  for (size_t i = 0; i < k.size(); ++i) {
    // One Apply per key, because each key has its own number of free failures; all three share the
    // time read above.
    store_->Apply({k[i]}, [&, i](const std::optional<Entry>& e) { return next(e, free[i], now); });
  }
}

void LoginThrottle::Succeeded(std::string_view address, std::string_view account) {
  auto k = keys(address, account);
  store_->Erase({k[1], k[2]});
}

std::string LoginAccountKey(const Scope& scope, std::string_view email) {
  std::string clean;
  try {
    clean = CleanEmail(email);
  } catch (const core::ApiError&) {
    // An address that CleanEmail refuses still needs a key, so the raw text is used.
    clean = std::string(email);  // log-in refuses it anyway; it still counts
  }
  if (!clean.empty()) {
    // The id makes different spellings that reach one account share a count.
    if (auto account = FindLoginAccount(scope, clean)) return "id:" + account->Id;
  }
  return "email:" + lowered(clean);
}

void SpendPasswordCheck(std::string_view password) {
  // Made once, of a random password nobody knows, at the stored cost.
  static const std::string hash =
      decodeEncryptedPassword(encryptPassword(core::HexEncode(core::RandomBytes(16))));
  // The result is dropped, since only the time spent matters.
  compareHashAndPassword(hash, password);
}

}  // namespace tessarine::domain
