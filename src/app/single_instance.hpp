// One running product per configuration folder: a lock on a file in that folder, held for
// the life of the process.
#pragma once

#include <filesystem>
#include <string>

namespace tessarine::app {

// The lock of one configuration folder. Movable; releases the lock when destroyed (and the
// system releases it when the process ends, however it ends).
class InstanceLock {
 public:
  enum class Outcome {
    kHeld,           // this process holds the folder: go on starting
    kAlreadyRunning  // another process holds it
  };

  // Takes the lock on "<folder>/instance.lock" without waiting, creating the folder (0700)
  // and the file (0600) when missing. Throws std::runtime_error when the file cannot be
  // made or locked for another reason than another holder. The descriptor is not inherited
  // by child processes (the browser opener must not keep the lock alive).
  static InstanceLock Take(const std::filesystem::path& folder);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  Outcome outcome() const { return fd_ >= 0 ? Outcome::kHeld : Outcome::kAlreadyRunning; }

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;  // the locked file, or -1 when another process holds it
};

}  // namespace tessarine::app
