// The three-node cluster tests/support/galera.sh started for this run, as its folder describes
// it: the nodes' SQL ports, the password of the "tessarine" account, and the process holding
// the cluster's private network namespace.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace tessarine::testing {

struct GaleraCluster {
  std::string dir;
  uint16_t port[3] = {0, 0, 0};
  std::string password;
  pid_t netnsHolder = 0;  // the process holding the cluster's network namespace (0: none)
};

// The cluster named by TESSARINE_TEST_GALERA, or nullopt when this run has none (or its files
// are not there).
inline std::optional<GaleraCluster> SharedGaleraCluster() {
  const char* dir = std::getenv("TESSARINE_TEST_GALERA");
  if (dir == nullptr || *dir == 0) return std::nullopt;
  GaleraCluster c;
  c.dir = dir;
  std::ifstream env(c.dir + "/env"), pw(c.dir + "/password");
  if (!env || !pw) return std::nullopt;
  std::string line;
  while (std::getline(env, line)) {
    for (int n = 0; n < 3; ++n) {
      std::string key = "NODE" + std::to_string(n + 1) + "_PORT=";
      if (line.starts_with(key)) c.port[n] = static_cast<uint16_t>(std::stoi(line.substr(key.size())));
    }
    if (line.starts_with("NETNS_PID=") && line.size() > 10) c.netnsHolder = std::stoi(line.substr(10));
  }
  std::getline(pw, c.password);
  return c;
}

}  // namespace tessarine::testing
