// Child processes for executable-level tests.
#include "support/process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_service.hpp"
#include "support/wait.hpp"

namespace tessarine::testing {

// The child gets exactly the variables in `env` and inherits none from the test process, so a PATH
// or HOME it needs must be passed in. `exe` is used as a path, with no PATH search, and also
// becomes argv[0]. Throws when the spawn fails.
ChildProcess::ChildProcess(const std::string& exe, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
  dir_ = MakeTempDir("proc");
  std::vector<std::string> argvS{exe};
  argvS.insert(argvS.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of `argvS`, which must not grow or change from here
  // until posix_spawn returns; `envp` depends on `envS` in the same way.
  for (auto& a : argvS) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envS;
  for (auto& [k, v] : env) envS.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envS) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Output goes to files rather than pipes, so a child that writes a lot never blocks on a reader,
  // and the text can still be read after it has ended.
  posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The test process may have stop signals blocked; the child starts with a clean mask.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawn(&pid_, exe.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("spawn " + exe + " failed");
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    // Reaps the killed child so that it does not stay a zombie.
    Wait(std::chrono::seconds(5));
  }
  std::filesystem::remove_all(dir_);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so the first result is kept and later calls return it at
  // once.
  if (status_) return status_;
  WaitFor(
      [&] {
        int st = 0;
        // WNOHANG makes waitpid return 0 while the child runs, which leaves the timeout to
        // WaitFor.
        if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
        // An exit code of 3 gives 3; death by SIGKILL (9) gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      timeout);
  return status_;
}

void ChildProcess::Signal(int sig) { ::kill(pid_, sig); }

namespace {
std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

std::string ChildProcess::Stderr() const { return readAll(dir_ / "stderr"); }
std::string ChildProcess::Stdout() const { return readAll(dir_ / "stdout"); }

// Reads the whole file again at each check, so text written before the call counts too.
bool ChildProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return Stderr().find(text) != std::string::npos; }, timeout);
}

uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 here, which makes bind pick a free one; getsockname then writes it into `a`.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool CanConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool WaitForPort(uint16_t port, std::chrono::milliseconds deadline) {
  return WaitFor([&] { return CanConnect(port); }, deadline);
}

int HeldConnections(uint16_t port) {
  int n = 0;
  // Namespaces belong to threads, so thread-self is read: /proc/self would show the main thread's
  // network. A server listening on an IPv6 socket has its IPv4 connections in tcp6.
  for (const char* table : {"/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // "sl local_address rem_address st tx_queue:rx_queue tr:when retrnsmt uid timeout inode"
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode;
      size_t colon = local.rfind(':');
      if (colon == std::string::npos || state == "0A" || inode == "0") continue;  // 0A: listening
      // The port is hexadecimal: "0100007F:115B" is port 4443. Only the local end is compared, so
      // a client's own socket to this port is not counted.
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) ++n;
    }
  }
  return n;
}

}  // namespace tessarine::testing
