/*
 * Writes log text to a file descriptor and supplies the time stamp for it. WriteEntry passes each
 * entry to WriteAll, which loops over partial writes; only entries above PIPE_BUF share a
 * process-wide mutex. LocalStamp stands apart and keeps its cache per thread, so it needs no lock.
 */
#include "core/output.hpp"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace tessarine::core {

void WriteAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking descriptor that is full: wait for room.
      pollfd pfd{fd, POLLOUT, 0};
      // After a second without room the rest of the text is dropped, so a stuck reader cannot
      // block the caller forever.
      if (::poll(&pfd, 1, 1000) <= 0) return;
    } else {
      return;
    }
  }
}

void WriteEntry(int fd, std::string_view entry) {
  if (entry.size() <= PIPE_BUF) return WriteAll(fd, entry);
  static std::mutex longEntries;
  std::lock_guard lock(longEntries);
  WriteAll(fd, entry);
}

// The reference points at this thread's cached text, which a later call in the same thread may
// change.
const std::string& LocalStamp() {
  thread_local std::time_t last = -1;
  thread_local std::string text;
  std::time_t t = std::time(nullptr);
  if (t != last) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    text = buf;
    last = t;
  }
  return text;
}

}  // namespace tessarine::core
