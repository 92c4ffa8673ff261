// OpenURL: the address as the only argument, and a child free of the service's blocked signals.
#include "core/open_url.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/wait.hpp"

namespace tessarine::core {
namespace {

TEST(OpenURL, ChildGetsTheURLAloneAndNoBlockedSignals) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("open_url_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path report = dir / "report.txt";
  {
    // The block closes the script before it is run: Linux refuses to execute a file still open for
    // writing (ETXTBSY).
    std::ofstream script(dir / "xdg-open");
    // grep reads its own status, whose mask it inherits from the script. The report is written
    // under another name and then renamed, so once report.txt exists it holds all three lines.
    script << "#!/bin/sh\n"
           << "{ echo \"$#\"; echo \"$1\"; grep '^SigBlk:' /proc/self/status; } > '"
           << (dir / "report.tmp").string() << "'\n"
           << "mv '" << (dir / "report.tmp").string() << "' '" << report.string() << "'\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  // Put first, the script is found before an installed xdg-open; the old entries stay for grep and
  // mv.
  setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);

  // As in the service: SIGINT and SIGTERM blocked in the calling thread.
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, &old);
  const std::string url = "https://localhost:4443/?a=1&b=two words";
  bool started = OpenURL(url);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(started);

  ASSERT_TRUE(tessarine::testing::WaitFor([&] { return fs::exists(report); }, std::chrono::seconds(10)))
      << "the opener did not run";
  std::ifstream in(report);
  std::string argc, arg, sigblk;
  std::getline(in, argc);
  std::getline(in, arg);
  std::getline(in, sigblk);
  EXPECT_EQ(argc, "1");
  EXPECT_EQ(arg, url);
  // The mask is hexadecimal with signal n at bit n-1: SIGINT (2) and SIGTERM (15) still blocked
  // would make it end in 4002.
  EXPECT_EQ(sigblk, "SigBlk:\t0000000000000000");
  fs::remove_all(dir);
}

TEST(OpenURL, MissingOpenerIsReported) {
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  // With no xdg-open to be found, the failure must show in the return value itself.
  setenv("PATH", "/nonexistent", 1);
  bool started = OpenURL("https://localhost:4443");
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_FALSE(started);
}

}  // namespace
}  // namespace tessarine::core
