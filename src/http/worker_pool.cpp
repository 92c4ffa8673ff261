// The worker pool. Each idle thread waits on a semaphore of its own and a task is handed to
// the most recently idle one, so a burst wakes exactly the threads it needs and the pool's
// lock is only ever held for a few instructions.
#include "http/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>

namespace tessarine::http {

WorkerPool::WorkerPool(size_t max) : max_(std::max<size_t>(1, max)) {}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Submit(std::function<void()> task) {
  Parked* idle = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (!idle_.empty()) {
      idle = idle_.back();
      idle_.pop_back();
      idle->task = std::move(task);
      ++running_;
    } else {
      queue_.push_back(std::move(task));
      // Threads past their task (or just started) take queued work before they park; a
      // new one is needed only for what they cannot take.
      size_t finishing = threads_.size() - running_;
      if (queue_.size() > finishing && threads_.size() < max_) {
        threads_.emplace_back([this] { loop(); });
      }
    }
  }
  if (idle != nullptr) idle->wake.release();
}

void WorkerPool::Stop() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
    for (Parked* p : idle_) p->wake.release();  // with no task: the thread ends
    idle_.clear();
  }
  dropped.clear();  // outside the lock: a task's destruction may run any of its owner's code
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

void WorkerPool::loop() {
  // Named for the process's thread list (ps, top, a debugger): "the handlers' threads".
  ::pthread_setname_np(::pthread_self(), kWorkerThreadName);
  Parked self;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    std::function<void()> task;
    if (!queue_.empty()) {
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lock.unlock();
    } else {
      idle_.push_back(&self);
      lock.unlock();
      self.wake.acquire();
      task = std::move(self.task);
      if (!task) {
        // Stopping. Stop released the semaphore under the lock: taking it here makes sure
        // that call has returned before `self` goes away.
        lock.lock();
        return;
      }
    }
    task();
    task = nullptr;  // release what the task holds before waiting again
    lock.lock();
    --running_;
  }
}

}  // namespace tessarine::http
