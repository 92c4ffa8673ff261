// Network namespaces for tests that start other programs on TCP ports (a service process, a
// database server, a fixed port such as 4443): inside a namespace of its own no other
// process on the machine can take a port between its choice and its use.
#pragma once

#include <sys/types.h>

namespace tessarine::testing {

// Moves the calling thread into a new network namespace with its loopback interface up
// (127.0.0.0/8 and ::1). Threads and child processes started by this thread afterwards
// share it; call it before starting any. False, with nothing changed, where the system does
// not allow it (no CAP_SYS_ADMIN): the test then runs on the machine's network.
bool EnterPrivateNetwork();

// Moves the calling thread into the network namespace of process `holder` (one started
// with `unshare --net`, as tests/support/galera.sh does). False where that fails.
bool JoinNetworkOf(pid_t holder);

}  // namespace tessarine::testing
