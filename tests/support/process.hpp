// Runs one of the product's executables as a child process for tests: its own environment,
// standard output and error captured to files, signals and exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::testing {

class ChildProcess {
 public:
  ChildProcess(const std::string& exe, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env);
  ~ChildProcess();  // kills the child if still running

  // Exit status, or nullopt when it has not ended within `timeout` (or died by a signal:
  // then 128 + signal).
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Signal(int sig);
  std::string Stderr() const;
  // The child's process id (its /proc entry tells its memory).
  pid_t Pid() const { return pid_; }
  std::string Stdout() const;
  // Waits until standard error holds `text`.
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path dir_;
};

// A TCP port on 127.0.0.1 free at the time of the call.
uint16_t FreePort();
// True when a TCP connection to 127.0.0.1:port succeeds.
bool CanConnect(uint16_t port);
// True once a TCP connection to 127.0.0.1:port succeeds, within `deadline`.
bool WaitForPort(uint16_t port, std::chrono::milliseconds deadline);
// TCP connections on local port `port` that some process holds open now, in this thread's
// network namespace (from /proc: every state but listening, sockets closed by their owner
// not counted): on a server's port, the connections it has accepted and not yet given up.
int HeldConnections(uint16_t port);

}  // namespace tessarine::testing
