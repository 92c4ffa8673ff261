// The process entry: flags, command mode, the service's start-up, the listener task, the
// signal task and the orderly exit.
#pragma once

#include <chrono>
#include <string>

#include "app/service.hpp"
#include "core/settings.hpp"

namespace tessarine::app {

// Runs the process to its end and returns its exit status: 0 after "-h", 2 for a bad
// command line, the command's status in command mode; in service mode the process ends
// from the signal task (0, or 1 when shutdown fails) or from a fatal listen error (1), or
// returns 0 when RunDesktopHook returns.
// True once something accepts TCP connections at `address` ("host:port"; "0.0.0.0" is tried
// as 127.0.0.1), polling until `timeout` has passed.
bool WaitForListener(const std::string& address, std::chrono::milliseconds timeout);

int run(int argc, char** argv, StartupHooks& hooks, core::Settings& settings);

}  // namespace tessarine::app
