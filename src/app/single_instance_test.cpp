// The instance lock: one holder per folder, across processes, released on exit.
#include "app/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tessarine::app {
namespace {

using Outcome = InstanceLock::Outcome;

std::filesystem::path freshFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "instance_lock_XXXXXX").string();
  EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
  return std::filesystem::path(tmpl) / "tessarine";  // not made yet: Take makes it
}

// The outcome another process gets for `folder` (exit status 0 = held, 1 = already running).
Outcome outcomeInChild(const std::filesystem::path& folder) {
  pid_t pid = ::fork();
  if (pid == 0) {
    InstanceLock lock = InstanceLock::Take(folder);
    std::_Exit(lock.outcome() == Outcome::kHeld ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WEXITSTATUS(status) == 0 ? Outcome::kHeld : Outcome::kAlreadyRunning;
}

TEST(InstanceLock, OneHolderPerFolderAcrossProcesses) {
  std::filesystem::path folder = freshFolder();
  {
    InstanceLock first = InstanceLock::Take(folder);
    EXPECT_EQ(first.outcome(), Outcome::kHeld);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "instance.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(outcomeInChild(folder), Outcome::kAlreadyRunning);
    // Another folder is another instance.
    EXPECT_EQ(outcomeInChild(freshFolder()), Outcome::kHeld);
  }
  // Released with its holder.
  EXPECT_EQ(outcomeInChild(folder), Outcome::kHeld);
  std::filesystem::remove_all(folder.parent_path());
}

TEST(InstanceLock, AHolderThatDiedReleasesTheFolder) {
  std::filesystem::path folder = freshFolder();
  pid_t pid = ::fork();
  if (pid == 0) {
    InstanceLock lock = InstanceLock::Take(folder);
    std::abort();  // no destructor runs
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(InstanceLock::Take(folder).outcome(), Outcome::kHeld);
  std::filesystem::remove_all(folder.parent_path());
}

TEST(InstanceLock, AnUnusableFolderIsAnError) {
  EXPECT_THROW(InstanceLock::Take("/proc/self/no/such/folder"), std::runtime_error);
}

}  // namespace
}  // namespace tessarine::app
