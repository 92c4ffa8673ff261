// The audit trail's insert, the same text in both dialects.
#include "db/audit_event.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>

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

std::string cut(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // Cut on a character boundary: never inside a UTF-8 sequence.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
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
  return fmt::format("{:016x}", next) + core::HexEncode(core::RandomBytes(8));
}

}  // namespace

AuditEventInsert AuditEventInsertOf(const AuditEventRow& r) {
  return {kInsert,
          {orderedEventId(), Now(), cut(r.ActorId, 255), cut(r.ActorName, 255),
           cut(r.ClientAddress, 64), cut(r.RequestId, 160), cut(r.Action, 64),
           cut(r.ObjectKind, 32), cut(r.ObjectId, 64), cut(r.ObjectName, 255),
           r.Detail.size() > kDetailMax ? std::string(R"({"truncated":true})") : r.Detail,
           cut(r.Outcome, 16)}};
}

void WriteAuditEvent(const Handle& h, const AuditEventRow& r) {
  auto insert = AuditEventInsertOf(r);
  h.Exec(insert.Sql, insert.Values);
}

}  // namespace tessarine::db
