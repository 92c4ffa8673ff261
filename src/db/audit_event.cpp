// The audit trail's insert, the same text in both dialects.
#include "db/audit_event.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>

#include "core/util.hpp"
#include "db/entity.hpp"

namespace tessarine::db {

namespace {

constexpr std::string_view kInsert =
    "INSERT INTO `audit_event` (`id`, `created_date`, `actor_id`, `actor_name`, "
    "`client_address`, `request_id`, `action`, `object_kind`, `object_id`, `object_name`, "
    "`detail`, `outcome`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// A detail record above this is replaced by a marker: the trail keeps what was done, not
// copies of large inputs.
constexpr size_t kDetailMax = 8192;

// The text cut to `max` bytes, never inside a UTF-8 sequence.
std::string_view cutText(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// The cut text borrowed from the row (which outlives the insert).
Value cut(std::string_view text, size_t max) {
  return Value::Borrow(cutText(text, max), Value::Log::kShown);
}

// The cut text copied: for a statement run after the row is gone.
Value cutCopy(std::string_view text, size_t max) { return Value(std::string(cutText(text, max))); }

// The random half of an event id. It only keeps ids of several instances apart (nothing is
// guarded by it), so a generator seeded once per thread from the system's random source
// serves: a draw from that source costs more than the rest of the event's insert.
uint64_t idBits() {
  thread_local std::mt19937_64 gen = [] {
    std::string seed = core::RandomBytes(sizeof(uint64_t) * 4);
    std::seed_seq seq(seed.begin(), seed.end());
    return std::mt19937_64(seq);
  }();
  return gen();
}

// An event's id: 16 hex digits of a number that grows with every event this process writes
// (microseconds since the epoch, or one more than the last when that is not later), then 16
// random ones. The trail is read newest first by time, then id: events of one instance
// written in the same millisecond come back in the order they happened.
std::string orderedEventId() {
  static std::atomic<uint64_t> last{0};
  const auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
  uint64_t prev = last.load(std::memory_order_relaxed);
  uint64_t next = 0;
  do {
    next = std::max(now, prev + 1);
  } while (!last.compare_exchange_weak(prev, next, std::memory_order_relaxed));
  return fmt::format("{:016x}{:016x}", next, idBits());
}

}  // namespace

AuditEventInsert AuditEventInsertOf(const AuditEventRow& r) {
  return {kInsert,
          {orderedEventId(), Now(), cutCopy(r.ActorId, 255), cutCopy(r.ActorName, 255),
           cutCopy(r.ClientAddress, 64), cutCopy(r.RequestId, 160), cutCopy(r.Action, 64),
           cutCopy(r.ObjectKind, 32), cutCopy(r.ObjectId, 64), cutCopy(r.ObjectName, 255),
           r.Detail.size() > kDetailMax ? std::string(R"({"truncated":true})") : r.Detail,
           cutCopy(r.Outcome, 16)}};
}

void WriteAuditEvent(const Handle& h, const AuditEventRow& r) {
  h.Exec(kInsert, {orderedEventId(), Now(), cut(r.ActorId, 255), cut(r.ActorName, 255),
                   cut(r.ClientAddress, 64), cut(r.RequestId, 160), cut(r.Action, 64),
                   cut(r.ObjectKind, 32), cut(r.ObjectId, 64), cut(r.ObjectName, 255),
                   r.Detail.size() > kDetailMax
                       ? Value(std::string(R"({"truncated":true})"))
                       : Value::Borrow(r.Detail, Value::Log::kShown),
                   cut(r.Outcome, 16)});
}

}  // namespace tessarine::db
