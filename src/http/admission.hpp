// Admission control: which connections the server holds at once. A cap on all of them and
// one per client address (the socket's peer; requests through a trusted proxy count against
// the client they name), and, at an address's cap, which of its connections makes room.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/session_base.hpp"

namespace tessarine::http::detail {

class Admission {
 public:
  // `trustedPeer` (may be empty) tells a proxy's address: its connections are not capped.
  Admission(size_t maxConnections, size_t maxPerAddress,
            std::function<bool(const std::string&)> trustedPeer);

  struct Decision {
    std::shared_ptr<SessionBase> session;  // null: refused (the server or address is full)
    // A connection of the same address to close for it: idle, or, when `stalledReply`, the
    // slowest reader of a reply its client has stopped taking (to be cut off with a reset).
    std::shared_ptr<SessionBase> evicted;
    bool stalledReply = false;
  };
  // A new connection from `address`: with room, or room made by one of the address's
  // connections, `make` builds its session, counted at once. Checked and counted under one
  // lock, so a burst from one address cannot slip past its cap between the two. `make`
  // runs under that lock and must not call back into this object.
  Decision admit(const std::string& address,
                 const std::function<std::shared_ptr<SessionBase>()>& make);
  // A session's end (from its destructor); wakes waitEmpty.
  void remove(SessionBase* s);

  // A request through a trusted proxy counted against the client it names while it is read
  // and answered: false when that client is at its cap. Each true is followed by one give.
  bool takeForwarded(const std::string& client);
  void giveForwarded(const std::string& client);

  // Every session still alive for which `pick` (when given) is true.
  std::vector<std::shared_ptr<SessionBase>> live(
      const std::function<bool(const SessionBase&)>& pick = {});
  // Waits until no session is left, or until `deadline`: true when none is.
  bool waitEmpty(Clock::time_point deadline);

  // A connection must be idle this long before it may make room: one whose request is in
  // flight but not yet read looks idle for that short while.
  static constexpr std::chrono::milliseconds kIdleBeforeEvicted{500};
  // A reply whose client has taken nothing for this long counts as not read: a client that
  // reads at all, however slowly, makes room in the socket more often than this.
  static constexpr std::chrono::seconds kStalledBeforeEvicted{1};

 private:
  bool roomFor(const std::string& address) const;
  std::shared_ptr<SessionBase> victimOf(const std::string& address, bool& stalledReply);

  const size_t maxConnections_;
  const size_t maxPerAddress_;
  const std::function<bool(const std::string&)> trustedPeer_;
  struct Entry {
    std::weak_ptr<SessionBase> session;
    std::string address;  // the peer's address, without its port
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<SessionBase*, Entry> sessions_;       // guarded by mutex_
  std::unordered_map<std::string, size_t> perAddress_;     // guarded by mutex_; open, by address
};

// Answers a connection that is refused at once (503, then the end of sending) without
// waiting, and counts it.
void sendBusy(int fd);

}  // namespace tessarine::http::detail
