// Opening an address with the system's open command (xdg-open).
#pragma once

#include <string>

namespace tessarine::core {

// Starts "xdg-open <url>" (an argument vector, never a shell) and returns at once; the child
// is reaped in the background and its result is not looked at. The child starts with an empty
// signal mask and default dispositions: the service blocks SIGINT and SIGTERM in every thread
// for its signal task, and neither xdg-open nor a browser it starts may inherit that.
// Returns false when the command could not be started.
bool OpenURL(const std::string& url);

}  // namespace tessarine::core
