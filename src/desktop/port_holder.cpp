// The holder of a listening port, from /proc/net/tcp{,6} and /proc/<pid>/fd.
#include "desktop/port_holder.hpp"

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/log.hpp"

namespace tessarine::desktop {

namespace {

constexpr const char* kListen = "0A";  // TCP_LISTEN in /proc/net/tcp's "st" column

// The inodes of the sockets listening on `port` in one /proc/net table.
void listeningInodes(const char* table, int port, std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // Whitespace splits the row, so the paired queue and timer columns are one token each and the
    // inode is the tenth.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    size_t colon = local.rfind(':');
    if (colon == std::string::npos || state != kListen) continue;
    // The port is in hex after the last colon: 1F90 is 8080.
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
  }
}

// A process may end during the scan or belong to another user; the error code keeps an unreadable
// link from throwing.
std::string readLink(const std::string& path) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(path, ec);
  return ec ? "" : target.string();
}

}  // namespace

std::optional<PortHolder> FindPortHolder(int port) {
  std::set<std::string> inodes;
  listeningInodes("/proc/net/tcp", port, inodes);
  listeningInodes("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return std::nullopt;
  std::set<std::string> sockets;
  // A socket descriptor's link in /proc reads like socket:[12345], so the inodes take that form to
  // be compared as whole strings.
  for (const auto& inode : inodes) sockets.insert("socket:[" + inode + "]");
  PortHolder holder;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string pid = entry.path().filename().string();
    // Only numeric names are processes; this also keeps std::stol below from throwing on names
    // such as self.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // The caller is skipped, so a port it alone holds ends as pid 0.
    if (std::stol(pid) == ::getpid()) continue;
    std::error_code fdError;
    for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", fdError)) {
      if (!sockets.contains(readLink(fd.path().string()))) continue;
      holder.pid = static_cast<pid_t>(std::stol(pid));
      std::ifstream(entry.path() / "comm") >> holder.name;
      holder.exe = readLink((entry.path() / "exe").string());
      return holder;
    }
  }
  // Something listens but no readable descriptor matched: pid 0, as distinct from nullopt above.
  return holder;
}

bool IsProductProcess(const PortHolder& holder) {
  std::string base = std::filesystem::path(holder.exe).filename().string();
  // Linux appends this 10-character suffix to the link once the running executable has been
  // removed, for example when an upgrade replaces it.
  if (base.ends_with(" (deleted)")) base.resize(base.size() - 10);
  return base == "tessarine-desktop" || base == "tessarine-server";
}

std::string DescribePortHolder(const std::optional<PortHolder>& holder) {
  if (!holder || holder->pid == 0) return "another program";
  std::string name = holder->name.empty() ? "a program" : holder->name;
  return fmt::format("{} (process {})", name, holder->pid);
}

}  // namespace tessarine::desktop
