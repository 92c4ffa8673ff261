// The pool of threads that runs the handlers that may block (database, password hashing),
// so that they never stall a connection's I/O thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace tessarine::http {

// The name each pool thread carries in the process's thread list (at most 15 characters).
inline constexpr char kWorkerThreadName[] = "tsr-worker";

// Runs tasks on up to `max` threads. Threads are started as work arrives (an idle pool holds
// none) and kept for the next task: a task waits only while all `max` threads are busy.
// Thread-safe.
class WorkerPool {
 public:
  explicit WorkerPool(size_t max);  // max 0 counts as 1
  ~WorkerPool();                    // Stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a pool thread, at once when one is idle or may still be started, else
  // once a thread is free. After Stop the task is dropped unrun.
  void Submit(std::function<void()> task);

  // Abandons queued tasks (destroying them outside the pool's lock) and waits for the
  // running ones. Safe to call more than once.
  void Stop();

 private:
  struct Parked {
    std::binary_semaphore wake{0};
    std::function<void()> task;  // set before `wake` is released
  };

  void loop();

  const size_t max_;
  std::mutex mutex_;
  // guarded by mutex_:
  std::deque<std::function<void()>> queue_;
  std::vector<Parked*> idle_;  // the most recently idle last
  std::vector<std::thread> threads_;
  size_t running_ = 0;  // threads given a task and not yet back
  bool stopping_ = false;
};

}  // namespace tessarine::http
