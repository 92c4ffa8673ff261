// Cases: every task runs; up to `max` tasks run at once and a further one waits for a free
// thread; Stop waits for running tasks and drops queued ones; nothing runs after Stop.
#include "http/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace tessarine::http {
namespace {

// Tasks that hold their thread until the test opens the gate, counting how many run at once.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int inside = 0;      // guarded by mutex
  int mostInside = 0;  // guarded by mutex
  int done = 0;        // guarded by mutex

  std::function<void()> Task() {
    return [this] {
      std::unique_lock lock(mutex);
      ++inside;
      mostInside = std::max(mostInside, inside);
      changed.notify_all();
      changed.wait(lock, [this] { return open; });
      --inside;
      ++done;
      changed.notify_all();
    };
  }
  // Waits until `n` tasks are held inside at once.
  void WaitInside(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside == n; });
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  void WaitDone(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done == n; });
  }
};

TEST(WorkerPoolTest, EveryTaskRuns) {
  WorkerPool pool(4);
  std::atomic<int> runs = 0;
  std::promise<void> all;
  constexpr int kTasks = 1000;
  for (int i = 0; i < kTasks; ++i) {
    pool.Submit([&] {
      if (++runs == kTasks) all.set_value();
    });
  }
  all.get_future().wait();
  EXPECT_EQ(runs.load(), kTasks);
}

TEST(WorkerPoolTest, AtMostMaxRunAtOnceAndTheRestWait) {
  struct Case {
    size_t max;
    int held;  // tasks that can be held inside at once
  } cases[] = {{1, 1}, {3, 3}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    Gate gate;
    WorkerPool pool(c.max);
    for (int i = 0; i < c.held + 2; ++i) pool.Submit(gate.Task());
    gate.WaitInside(c.held);  // the first `held` run at once: none waits for another
    // The two beyond wait for a free thread: with the gate shut, none of them can enter.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
      std::lock_guard lock(gate.mutex);
      EXPECT_EQ(gate.mostInside, c.held);
      EXPECT_EQ(gate.done, 0);
    }
    gate.Open();
    gate.WaitDone(c.held + 2);
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.mostInside, c.held);
  }
}

TEST(WorkerPoolTest, StopWaitsForRunningTasksAndDropsQueuedOnes) {
  Gate gate;
  WorkerPool pool(1);
  pool.Submit(gate.Task());
  gate.WaitInside(1);
  std::atomic<bool> queuedRan = false;
  pool.Submit([&queuedRan] { queuedRan = true; });
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.Open();
  });
  pool.Stop();  // returns only once the running task has finished
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.done, 1);
  }
  opener.join();
  EXPECT_FALSE(queuedRan.load());
  // A task submitted after Stop is dropped unrun.
  pool.Submit([&queuedRan] { queuedRan = true; });
  pool.Stop();
  EXPECT_FALSE(queuedRan.load());
}

}  // namespace
}  // namespace tessarine::http
