// The current state of a session's account, with a short per-instance memory.
#include "identity/account_check.hpp"

#include <algorithm>
#include <charconv>

#include "core/settings_table.hpp"

#include "core/message.hpp"
#include "domain/users.hpp"

namespace tessarine::identity {

namespace {
// Past this many kept answers, stale ones are swept out when a new one is kept.
constexpr size_t kSweepAbove = 4096;
}  // namespace

// Answers whether a session's account may still be used and with which role, asking the database
// only when no recent answer is kept. Known looks in the kept entries; Current falls back to a
// query and keeps what it finds. A generation counter, guarded with the entries by one mutex,
// rises on each change announced here, so an answer fetched across a change is not kept.
AccountCheck::AccountCheck(std::chrono::milliseconds keepFor, Clock clock)
    : keepFor_(std::clamp(keepFor, std::chrono::milliseconds(0), kAccountCacheMax)),
      clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

// Takes the role from the entry, not from the session, so a role change applies to sessions
// already open. Throws when the entry is not live, so Known and Current both throw for a kept
// refusal; nullopt from Known means only that the database must be asked.
core::SessionUser AccountCheck::apply(const Session& session, const Entry& e) {
  if (!e.live) throw core::ApiError(core::LoginRequired());
  core::SessionUser user = session.User;
  user.Role = e.role;
  return user;
}

std::optional<core::SessionUser> AccountCheck::Known(const Session& session) const {
  if (keepFor_.count() == 0) return std::nullopt;
  auto now = clock_();
  std::lock_guard lock(mutex_);
  auto it = entries_.find(session.Id);
  if (it == entries_.end() || it->second.generation != generation_ ||
      now - it->second.fetched >= keepFor_) {
    return std::nullopt;
  }
  return apply(session, it->second);
}

core::SessionUser AccountCheck::Current(db::Database& db, const Session& session) const {
  if (auto known = Known(session)) return *known;
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  // Read before the query, so an answer's age includes the time the query took.
  auto now = clock_();
  auto state = domain::GetSessionAccount(domain::Scope::For(db, nullptr), session.User.Id,
                                         session.Id);
  Entry e;
  // A missing account counts as not live, and that refusal is kept like any other answer.
  e.live = state && state->Active && !state->SessionEnded;
  if (state) e.role = state->Role;
  e.fetched = now;
  e.generation = generation;
  if (keepFor_.count() > 0) {
    std::lock_guard lock(mutex_);
    // An answer read before a change made here is not kept: it may predate the change.
    if (generation == generation_) {
      if (entries_.size() > kSweepAbove) {
        std::erase_if(entries_, [&](const auto& kv) {
          return kv.second.generation != generation_ || now - kv.second.fetched >= keepFor_;
        });
      }
      entries_[session.Id] = e;
    }
  }
  return apply(session, e);
}

void AccountCheck::AccountsChanged() const {
  std::lock_guard lock(mutex_);
  ++generation_;
  entries_.clear();
}

void AccountCheck::EndSession(db::Database& db, const Session& session) const {
  auto expires = std::chrono::time_point_cast<std::chrono::milliseconds>(session.Expires());
  // Acting for the session's account: the audit trail names who signed out.
  domain::EndSession(domain::Scope::For(db, &session.User), session.Id, session.User.Id, expires);
  std::lock_guard lock(mutex_);
  ++generation_;
  entries_.clear();
}

std::chrono::milliseconds AccountCacheSetting(const core::Settings& settings) {
  auto ms = core::WholeSetting(settings.env, "TESSARINE_ACCOUNT_CACHE_MS");
  return std::min(std::chrono::milliseconds(ms), kAccountCacheMax);
}

}  // namespace tessarine::identity
