// A client of a workbook's event stream for the service tests: opens the stream over a raw
// connection with a browser's cookies and reads its events as they come.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/http_client.hpp"

namespace tessarine::testing {

struct StreamEvent {
  std::string id, event;
  nlohmann::json data;
};

class LiveStream {
 public:
  // GET `path` on 127.0.0.1:`port` with the cookies of `browser`; extra header lines (each
  // ending in "\r\n") may follow.
  LiveStream(uint16_t port, HttpClient& browser, const std::string& path,
             const std::string& extra = "")
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    std::string cookies;
    for (const auto& [k, v] : browser.Cookies()) {
      cookies += (cookies.empty() ? "" : "; ") + k + "=" + v;
    }
    std::string req =
        "GET " + path +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nCookie: " + cookies + "\r\n" +
        extra + "\r\n";
    (void)!::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
  }
  ~LiveStream() { Close(); }
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The status of the reply once its head is in (0 when none came within `deadline`).
  int Status(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    until(deadline, [&] { return headEnd_ != std::string::npos; });
    if (headEnd_ == std::string::npos || raw_.size() < 12) return 0;
    return std::stoi(raw_.substr(9, 3));
  }
  std::string Head() const {
    return headEnd_ == std::string::npos ? raw_ : raw_.substr(0, headEnd_);
  }
  std::string Body() const { return headEnd_ == std::string::npos ? "" : raw_.substr(headEnd_); }

  // Waits until an event for which `match` holds has come (true), or `deadline` passes.
  template <class Match>
  bool WaitEvent(Match&& match, std::chrono::milliseconds deadline, StreamEvent* found = nullptr) {
    size_t from = 0;
    return until(deadline, [&] {
      for (; from < events_.size(); ++from) {
        if (match(events_[from])) {
          if (found != nullptr) *found = events_[from];
          return true;
        }
      }
      return false;
    });
  }
  // Waits until the body holds `text` (true), or `deadline` passes.
  bool WaitBody(const std::string& text, std::chrono::milliseconds deadline) {
    return until(deadline, [&] { return Body().find(text) != std::string::npos; });
  }
  // Waits until the server has closed the stream.
  bool WaitClosed(std::chrono::milliseconds deadline) {
    return until(deadline, [&] { return closed_; });
  }
  const std::vector<StreamEvent>& Events() const { return events_; }
  const std::string& Raw() const { return raw_; }

 private:
  template <class Done>
  bool until(std::chrono::milliseconds deadline, Done&& done) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      if (done()) return true;
      if (closed_ || std::chrono::steady_clock::now() >= end) return done();
      read();
    }
  }

  void read() {
    char buf[8192];
    ssize_t n = fd_ < 0 ? 0 : ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) {
      closed_ = true;
      return;
    }
    if (n < 0) return;  // the read's short time-out
    raw_.append(buf, static_cast<size_t>(n));
    if (headEnd_ == std::string::npos) {
      size_t at = raw_.find("\r\n\r\n");
      if (at == std::string::npos) return;
      headEnd_ = at + 4;
      parsed_ = headEnd_;
    }
    size_t end;
    while ((end = raw_.find("\n\n", parsed_)) != std::string::npos) {
      std::string block = raw_.substr(parsed_, end - parsed_);
      parsed_ = end + 2;
      StreamEvent e;
      std::string data;
      size_t pos = 0;
      while (pos <= block.size()) {
        size_t nl = block.find('\n', pos);
        std::string line =
            block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? block.size() + 1 : nl + 1;
        if (line.rfind("id: ", 0) == 0) e.id = line.substr(4);
        if (line.rfind("event: ", 0) == 0) e.event = line.substr(7);
        if (line.rfind("data: ", 0) == 0) data += line.substr(6);
      }
      if (e.event.empty()) continue;  // retry and comment lines
      e.data = nlohmann::json::parse(data, nullptr, false);
      events_.push_back(std::move(e));
    }
  }

  int fd_;
  std::string raw_;
  size_t headEnd_ = std::string::npos;
  size_t parsed_ = 0;
  bool closed_ = false;
  std::vector<StreamEvent> events_;
};

// The people of a presence event as "name:mode" texts, in the event's order.
inline std::vector<std::string> People(const StreamEvent& e) {
  std::vector<std::string> out;
  for (const auto& p : e.data["people"]) {
    out.push_back(p.value("name", "") + ":" + p.value("mode", ""));
  }
  return out;
}

}  // namespace tessarine::testing
