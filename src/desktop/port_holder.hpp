// Who listens on a local TCP port: read from /proc (the sockets in LISTEN state, and the
// processes of this user whose descriptors hold them), so that a taken port can be named.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace tessarine::desktop {

struct PortHolder {
  pid_t pid = 0;     // 0 when the socket is known but its process is not visible to this user
  std::string name;  // the process's command name ("" when not visible)
  std::string exe;   // its executable's path ("" when not visible)
};

// The listener on `port` (IPv4 or IPv6, any local address), or nullopt when nothing listens.
std::optional<PortHolder> FindPortHolder(int port);

// True when `holder` runs an executable of this product (tessarine-desktop, tessarine-server).
bool IsProductProcess(const PortHolder& holder);

// One sentence naming the holder for the person: "tessarine-desktop (process 123)", or
// "another program" when it cannot be seen.
std::string DescribePortHolder(const std::optional<PortHolder>& holder);

}  // namespace tessarine::desktop
