// Process entry.
#include "app/app.hpp"

#include <netdb.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/flags.hpp"
#include "core/log.hpp"

namespace tessarine::app {

namespace {

[[noreturn]] void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Request threads may still hold the service: end without running destructors.
  std::_Exit(status);
}

}  // namespace

bool WaitForListener(const std::string& address, std::chrono::milliseconds timeout) {
  size_t colon = address.rfind(':');
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  if (host == "0.0.0.0") host = "127.0.0.1";
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) == 0) {
      for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        bool ok = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
        ::close(fd);
        if (ok) {
          freeaddrinfo(res);
          return true;
        }
      }
      freeaddrinfo(res);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

namespace {

// Process-wide settings that must precede every thread: a write to a connection its client
// has closed fails with EPIPE instead of ending the process with SIGPIPE (sendfile(2) and
// TLS writes have no MSG_NOSIGNAL); and as many open files as the system allows this
// process, since every connection holds one.
void prepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

}  // namespace

int run(int argc, char** argv, StartupHooks& hooks, core::Settings& settings) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string program = argc > 0 ? argv[0] : "tessarine";
  FlagParse parsed = ParseFlags(args);
  if (parsed.status == FlagParse::Status::kHelp) {
    std::fputs(Usage(program).c_str(), stderr);
    return 0;
  }
  if (parsed.status == FlagParse::Status::kError) {
    std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), Usage(program).c_str());
    return 2;
  }
  const Flags& flags = parsed.flags;

  // No build of the product has a command mode: the flags are accepted and refused here.
  if (!flags.command.empty()) {
    std::fprintf(stderr, "command mode is not available in this build (command \"%s\")\n",
                 flags.command.c_str());
    return 2;
  }

  prepareProcess();
  // Stop signals are taken by the signal task alone: block them before any thread exists.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  static Service* service = nullptr;  // lives until the process ends
  service = new Service(settings, hooks);
  service->Build();

  const bool desktop = static_cast<bool>(hooks.RunDesktopHook);
  std::thread listener([desktop, &hooks] {
    std::string err = service->Start();
    if (err.empty()) {
      // Said once the port is bound: scripts and supervisors take this line for "started".
      log::Printf("Listening on {} https={}\n", service->Address(), service->HTTPS());
      if (std::string setup = service->SetupAddress(); !setup.empty()) {
        log::Printf("No administrator yet: create one at {} (valid for 24 hours, until used)",
                    setup);
      }
      if (!service->HTTPS()) service->Wait();
      return;
    }
    const std::string& address = service->Address();
    if (err.find("bind: address already in use") != std::string::npos) {
      // The desktop product says what holds the port (and sends its user to an instance of
      // its own already serving there); a server started by a script or a supervisor has no
      // one to show a page to.
      if (hooks.PortTakenHook) exitNow(hooks.PortTakenHook(service->Address(), err));
      if (desktop) OpenBrowser(service->ServiceURL());
      log::Fatalf("port {} is taken: {}", address.substr(address.rfind(':') + 1), err);
    }
    log::Fatal(err);
  });
  listener.detach();

  if (flags.browser) {
    // The listener may still be preparing certificates: open the page once it accepts.
    // Only this process's own listener counts: a port that another program holds accepts
    // connections too, and this process then ends without serving.
    std::thread([] {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!service->Server() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!service->Server()) return;
      WaitForListener(service->Address(), std::chrono::seconds(5));
      OpenBrowser(service->ServiceURL());
    }).detach();
  }

  std::thread signals([stopSignals, &hooks] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    log::Println("Intiating shutdown...");
    // A server not yet started (certificates still being made) has nothing to drain.
    std::string err = service->Shutdown(deadline);
    if (!err.empty()) log::Fatalf("Server Shutdown Failed:{}", err);
    // Requests are drained: the database is closed, so that an SQLite file is left whole,
    // without its -wal and -shm beside it.
    if (hooks.BeforeCloseHook) hooks.BeforeCloseHook();
    if (auto db = service->runtime().db) db->CloseIdle();
    log::Println("Server Exited Properly");
    exitNow(0);
  });

  if (hooks.RunDesktopHook) {
    signals.detach();
    hooks.RunDesktopHook(service->runtime());
    return 0;
  }
  signals.join();
  return 0;
}

}  // namespace tessarine::app
