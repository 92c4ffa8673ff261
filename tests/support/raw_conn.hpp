// A raw TCP connection to 127.0.0.1 for tests that speak HTTP byte by byte: partial heads,
// oversized fields, bodies never sent, resets in the middle of a reply.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

namespace tessarine::testing {

class RawConn {
 public:
  // Connects at once; `receiveBuffer` > 0 sets a small receive window before connecting.
  // `source` (another loopback address, "127.0.0.2") makes the connection come from there,
  // as a second client machine would.
  explicit RawConn(uint16_t port, int receiveBuffer = 0,
                   std::chrono::seconds readTimeout = std::chrono::seconds(5),
                   const char* source = nullptr)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    if (source != nullptr) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &from.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{static_cast<time_t>(readTimeout.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool connected() const { return connected_; }

  // Sends all of `text`; false when the connection refuses it (closed or reset).
  bool send(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // One reply: the header block, then Content-Length bytes of body unless `headOnly`, without
  // its Date field. What arrived when the connection ends or the read times out first.
  std::string reply(bool headOnly = false) {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::exchange(buffer_, {});
    }
    size_t total = end + 4;
    std::string head = buffer_.substr(0, total);
    size_t cl = head.find("Content-Length: ");
    if (!headOnly && cl != std::string::npos) total += std::stoul(head.substr(cl + 16));
    while (buffer_.size() < total) {
      if (!fill()) break;
    }
    std::string out = buffer_.substr(0, total);
    buffer_.erase(0, std::min(total, buffer_.size()));
    // The Date field changes with the clock: it is kept apart (lastDate) so that replies
    // compare as text.
    lastDate.clear();
    if (size_t at = out.find("\r\nDate: "); at != std::string::npos && at < end) {
      size_t stop = out.find("\r\n", at + 2);
      lastDate = out.substr(at + 8, stop - at - 8);
      out.erase(at, stop - at);
    }
    return out;
  }

  // The Date field of the last reply read ("" when it had none).
  std::string lastDate;

  // Up to `n` bytes, whatever arrives first.
  std::string readSome(size_t n) {
    std::string out(n, '\0');
    ssize_t got = ::recv(fd_, out.data(), n, 0);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
  }

  // True when the peer has closed the connection (read returns 0 or a reset) within the read
  // time-out; data still arriving is read and dropped.
  bool closedByPeer() {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

  // True once the peer has reset the connection, seen without reading (what it sent and
  // this side has not read stays unread until then).
  bool resetByPeer() const {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return true;
    return info.tcpi_state == TCP_CLOSE;
  }

  // Sends nothing more (a half close): the server reads the end of the stream.
  void finishSending() { ::shutdown(fd_, SHUT_WR); }

  // Ends the connection with a reset (no orderly close), as a client that goes away does.
  void reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  bool fill() {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

}  // namespace tessarine::testing
