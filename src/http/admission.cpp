// The connection registry behind the caps: counts by address, the choice of a connection to
// close at an address's cap, and the immediate refusal.
#include "http/admission.hpp"

#include <sys/socket.h>

#include <string_view>

#include "core/metrics.hpp"

namespace tessarine::http::detail {

namespace {
struct ConnectionMetrics {
  core::metrics::Series& open;
  core::metrics::Series& refused;
  core::metrics::Series& unavailable;  // the 503 a refused connection is sent
};
ConnectionMetrics& connectionMetrics() {
  auto& reg = core::metrics::Registry::Default();
  static ConnectionMetrics m{
      reg.Gauge("tessarine_http_connections_open", "Client connections open.").With({}),
      reg.Counter("tessarine_http_connections_refused_total",
                  "Connections refused at once because the server or the address was full.")
          .With({}),
      reg.Counter("tessarine_http_unavailable_total", "Replies with status 503, by cause.",
                  {"cause"})
          .With({"connection_limit"})};
  return m;
}

// The whole reply to a connection over the limit, sent without waiting.
constexpr std::string_view kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 23\r\nConnection: close\r\n\r\n503 Service Unavailable";
}  // namespace

Admission::Admission(size_t maxConnections, size_t maxPerAddress,
                     std::function<bool(const std::string&)> trustedPeer)
    : maxConnections_(maxConnections),
      maxPerAddress_(maxPerAddress),
      trustedPeer_(std::move(trustedPeer)) {}

bool Admission::roomFor(const std::string& address) const {
  if (sessions_.size() >= maxConnections_) return false;
  if (trustedPeer_ && trustedPeer_(address)) return true;
  auto it = perAddress_.find(address);
  return it == perAddress_.end() || it->second < maxPerAddress_;
}

// The one idle longest, else the slowest reader of a reply it has stopped taking.
std::shared_ptr<SessionBase> Admission::victimOf(const std::string& address,
                                                 bool& stalledReply) {
  int64_t before = (Clock::now() - kIdleBeforeEvicted).time_since_epoch().count();
  int64_t stalledSince = (Clock::now() - kStalledBeforeEvicted).time_since_epoch().count();
  SessionBase* idlest = nullptr;
  SessionBase* slowest = nullptr;
  double slowestRate = 0;
  for (auto& [ptr, entry] : sessions_) {
    if (entry.address != address) continue;
    if (ptr->evictable()) {
      if (ptr->idleSince() <= before &&
          (idlest == nullptr || ptr->idleSince() < idlest->idleSince())) {
        idlest = ptr;
      }
      continue;
    }
    double rate = 0;
    if (idlest == nullptr && ptr->stalled(stalledSince, rate) &&
        (slowest == nullptr || rate < slowestRate)) {
      slowest = ptr;
      slowestRate = rate;
    }
  }
  SessionBase* chosen = idlest != nullptr ? idlest : slowest;
  stalledReply = idlest == nullptr && slowest != nullptr;
  return chosen == nullptr ? nullptr : sessions_[chosen].session.lock();
}

Admission::Decision Admission::admit(const std::string& address,
                                     const std::function<std::shared_ptr<SessionBase>()>& make) {
  Decision d;
  std::lock_guard lock(mutex_);
  bool room = roomFor(address);
  if (!room && sessions_.size() < maxConnections_) {
    // The address is at its cap: a connection of it that holds its slot idle, or with a
    // reply its client does not take, makes room, so that a person behind the same address
    // (an office's one NAT) is served.
    d.evicted = victimOf(address, d.stalledReply);
    if (d.evicted) {  // not chosen twice
      d.evicted->setEvictable(false);
      d.evicted->setLeaving();
    }
    room = d.evicted != nullptr;
  }
  if (!room) return d;
  d.session = make();
  connectionMetrics().open.Add(1);
  ++perAddress_[address];
  sessions_.emplace(d.session.get(), Entry{d.session, address});
  return d;
}

void Admission::remove(SessionBase* s) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(s);
  if (it != sessions_.end()) {
    auto count = perAddress_.find(it->second.address);
    if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
    sessions_.erase(it);
    connectionMetrics().open.Add(-1);
  }
  changed_.notify_all();
}

bool Admission::takeForwarded(const std::string& client) {
  std::lock_guard lock(mutex_);
  size_t& n = perAddress_[client];
  if (n >= maxPerAddress_) {
    if (n == 0) perAddress_.erase(client);
    return false;
  }
  ++n;
  return true;
}

void Admission::giveForwarded(const std::string& client) {
  std::lock_guard lock(mutex_);
  auto it = perAddress_.find(client);
  if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

std::vector<std::shared_ptr<SessionBase>> Admission::live(
    const std::function<bool(const SessionBase&)>& pick) {
  std::vector<std::shared_ptr<SessionBase>> out;
  std::lock_guard lock(mutex_);
  for (auto& [ptr, entry] : sessions_) {
    if (pick && !pick(*ptr)) continue;
    if (auto sp = entry.session.lock()) out.push_back(std::move(sp));
  }
  return out;
}

bool Admission::waitEmpty(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return sessions_.empty(); });
}

void sendBusy(int fd) {
  connectionMetrics().refused.Add(1);
  connectionMetrics().unavailable.Add(1);
  ::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace tessarine::http::detail
