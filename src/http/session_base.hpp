// One connection as the rest of the server sees it, whatever its stream: how it may be
// closed from another thread, and what it tells of itself (idle, a reply it is writing, its
// deadline) through atomics that admission control and the sweeper read without its lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace tessarine::http::detail {

using Clock = std::chrono::steady_clock;

inline int64_t nowTicks() { return Clock::now().time_since_epoch().count(); }

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual void run() = 0;  // starts serving the connection on its own context
  // Each posts to the session's context; safe from any thread.
  virtual void postCloseIfIdle() = 0;  // closes it if it waits for a new request
  virtual void postCloseNow() = 0;
  // Closes it with a reset: what the kernel still holds of its reply is dropped too.
  virtual void postCutOff() = 0;
  virtual void postCloseIfExpired() = 0;  // closes it if its deadline has passed
  // An open stream's writes and its end (see StreamConn).
  virtual void postStreamSend(std::string bytes) = 0;
  virtual void postStreamClose() = 0;
  virtual void postStreamAbort() = 0;

  // True while the connection holds its slot without a request in hand: waiting for the
  // next request, or for a TLS handshake. Such a connection may be closed to make room.
  bool evictable() const { return evictable_.load(std::memory_order_relaxed); }
  // Since when (clock ticks) it has been so: the one idle longest goes first.
  int64_t idleSince() const { return idleSince_.load(std::memory_order_relaxed); }
  void setEvictable(bool e) {
    if (e) idleSince_.store(nowTicks(), std::memory_order_relaxed);
    evictable_.store(e, std::memory_order_relaxed);
  }

  // A reply under way whose client has taken none of it since `stalledSince` (clock ticks),
  // and the reply's average rate so far (bytes handed to the socket a second): at the cap,
  // the slowest such reader of an address goes after its idle connections. False for a
  // connection not replying, or already chosen to go.
  bool stalled(int64_t stalledSince, double& rate) const {
    int64_t since = replySince_.load(std::memory_order_relaxed);
    if (since == 0 || leaving_.load(std::memory_order_relaxed)) return false;
    if (replyMoved_.load(std::memory_order_relaxed) > stalledSince) return false;
    double seconds = std::chrono::duration<double>(Clock::duration(nowTicks() - since)).count();
    rate = static_cast<double>(replyWritten_.load(std::memory_order_relaxed)) /
           std::max(seconds, 1e-3);
    return true;
  }
  // Marks the connection as chosen to make room: it is not chosen again.
  void setLeaving() { leaving_.store(true, std::memory_order_relaxed); }

  // The sweeper's view of the deadline: written by the session's thread, read by the sweeper.
  bool expired(int64_t now) const {
    int64_t d = deadline_.load(std::memory_order_relaxed);
    return d != 0 && d < now;
  }

 protected:
  // The session's thread tells how its reply goes: begun, `written` bytes of it handed to
  // the socket so far (each time the socket took more), ended.
  void replyBegun() {
    int64_t now = nowTicks();
    replyWritten_.store(0, std::memory_order_relaxed);
    replyMoved_.store(now, std::memory_order_relaxed);
    replySince_.store(now, std::memory_order_relaxed);
  }
  void replyMoved(size_t written) {
    replyWritten_.store(written, std::memory_order_relaxed);
    replyMoved_.store(nowTicks(), std::memory_order_relaxed);
  }
  void replyEnded() { replySince_.store(0, std::memory_order_relaxed); }

  void arm(Clock::duration d) { armAt(Clock::now() + d); }
  void armAt(Clock::time_point t) {
    deadline_.store(t.time_since_epoch().count(), std::memory_order_relaxed);
  }
  void disarm() { deadline_.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<bool> evictable_{false};
  std::atomic<int64_t> idleSince_{0};
  std::atomic<int64_t> deadline_{0};  // 0: no deadline
  std::atomic<int64_t> replySince_{0};  // 0: no reply under way
  std::atomic<int64_t> replyMoved_{0};
  std::atomic<size_t> replyWritten_{0};
  std::atomic<bool> leaving_{false};
};


}  // namespace tessarine::http::detail
