// Log-in throttling and the equal-work check for unknown addresses.
#include "domain/login_guard.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "core/util.hpp"
#include "domain/users.hpp"

namespace tessarine::domain {

core::Message LoginThrottled() {
  return core::NewMessage("login_throttled",
                          "Too many failed log-ins. Please wait a moment and try again.");
}

namespace {

// An unset or empty variable gives nullopt, which leaves the caller's default in place. Zero is
// accepted.
std::optional<long long> number(const core::Environment& env, std::string_view name) {
  std::string text = env.Get(name);
  if (text.empty()) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the parse to end at the end of the text refuses "10s" as well as "abc"; a value too
  // large for long long is reported through `ec`.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) {
    throw core::Error(std::string(name) + ": \"" + text + "\" is not a whole number");
  }
  return value;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

LoginThrottleOptions LoginThrottleOptions::FromEnvironment(const core::Environment& env) {
  LoginThrottleOptions o;
  if (auto v = number(env, "TESSARINE_LOGIN_FREE_PER_ADDRESS")) o.freePerAddress = int(*v);
  if (auto v = number(env, "TESSARINE_LOGIN_FREE_PER_ACCOUNT")) o.freePerAccount = int(*v);
  if (auto v = number(env, "TESSARINE_LOGIN_FIRST_WAIT_MS")) {
    o.firstWait = std::chrono::milliseconds(*v);
  }
  if (auto v = number(env, "TESSARINE_LOGIN_MAX_WAIT_MS")) o.maxWait = std::chrono::milliseconds(*v);
  return o;
}

// An empty `clock` falls back to the steady clock, which changes of the system time do not move; a
// caller may pass its own to control time.
LoginThrottle::LoginThrottle(LoginThrottleOptions options, Clock clock)
    : options_(options), clock_(clock ? std::move(clock) : [] {
        return std::chrono::steady_clock::now();
      }) {}

// The caller holds mutex_. Uses find rather than operator[], so that asking about a key does not
// add it to the table. A wait is over at `waitUntil` itself.
bool LoginThrottle::waiting(const std::string& key, std::chrono::steady_clock::time_point now) {
  auto it = entries_.find(key);
  return it != entries_.end() && now < it->second.waitUntil;
}

// Only looks and counts nothing, so the caller has to report the outcome through Failed or
// Succeeded. The "a:" and "u:" prefixes keep an address and an e-mail with the same text apart.
void LoginThrottle::Admit(std::string_view address, std::string_view email) {
  auto now = clock_();
  std::lock_guard lock(mutex_);
  if (waiting("a:" + std::string(address), now) || waiting("u:" + lowered(email), now)) {
    throw core::ApiError(LoginThrottled());
  }
}

// The caller holds mutex_. With 5 free failures, a first wait of 1 s and a cap of 15 minutes,
// failures 1 to 5 cost nothing, the 6th waits 1 s, the 7th 2 s, the 8th 4 s; the 16th would come
// to 1024 s and is cut to 900 s.
void LoginThrottle::fail(const std::string& key, int free,
                         std::chrono::steady_clock::time_point now) {
  Entry& e = entries_[key];
  // Must come before the count goes up, so that a failure after a long quiet spell counts as the
  // first again.
  if (e.failures > 0 && now - e.last >= options_.forgetAfter) e = Entry{};
  ++e.failures;
  e.last = now;
  int over = e.failures - free;
  if (over <= 0) return;
  // firstWait · 2^(over-1), capped; the shift is bounded so it cannot overflow.
  auto wait = options_.firstWait * (int64_t{1} << std::min(over - 1, 30));
  if (wait > options_.maxWait || wait < options_.firstWait) wait = options_.maxWait;
  e.waitUntil = now + wait;
}

void LoginThrottle::Failed(std::string_view address, std::string_view email) {
  auto now = clock_();
  std::lock_guard lock(mutex_);
  // Pruning comes before the two inserts, so the entries of this very failure are not among those
  // dropped.
  if (entries_.size() >= options_.maxKeys) prune(now);
  fail("a:" + std::string(address), options_.freePerAddress, now);
  fail("u:" + lowered(email), options_.freePerAccount, now);
}

void LoginThrottle::Succeeded(std::string_view email) {
  std::lock_guard lock(mutex_);
  entries_.erase("u:" + lowered(email));
}

// Drops what is forgotten anyway; when that is not enough, the half least recently failed.
void LoginThrottle::prune(std::chrono::steady_clock::time_point now) {
  // Both conditions are needed: the options may allow a wait longer than `forgetAfter`, and such a
  // key stays here while its wait runs.
  std::erase_if(entries_, [&](const auto& kv) {
    return now - kv.second.last >= options_.forgetAfter && now >= kv.second.waitUntil;
  });
  if (entries_.size() < options_.maxKeys) return;
  std::vector<std::chrono::steady_clock::time_point> times;
  times.reserve(entries_.size());
  for (const auto& [k, e] : entries_) times.push_back(e.last);
  auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
  // Finds the median without a full sort. For last failures at 1, 2, 3, 4 and 5 the cut is 3, so 1
  // and 2 go; entries equal to the cut stay.
  std::nth_element(times.begin(), middle, times.end());
  auto cut = *middle;
  std::erase_if(entries_, [&](const auto& kv) { return kv.second.last < cut; });
}

// The first call also pays for making the hash; later calls only compare. The static is
// initialised once even when several threads arrive together.
void SpendPasswordCheck(std::string_view password) {
  // Made once, of a random password nobody knows, at the stored cost.
  static const std::string hash =
      decodeEncryptedPassword(encryptPassword(core::HexEncode(core::RandomBytes(16))));
  // The result is dropped, as only the work matters.
  compareHashAndPassword(hash, password);
}

}  // namespace tessarine::domain
