// The trash sweep: purges the workbooks that have stayed in the trash longer than the
// database's trash days, once when it starts and then once a day, on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tessarine::db {
class Database;
}

namespace tessarine::app {

class TrashSweep {
 public:
  // Starts the thread; the first sweep runs at once. `db` is kept alive by the sweep.
  explicit TrashSweep(std::shared_ptr<db::Database> db,
                      std::chrono::milliseconds every = std::chrono::hours(24));
  // Stops the thread, waiting for a sweep under way to finish.
  ~TrashSweep();
  TrashSweep(const TrashSweep&) = delete;
  TrashSweep& operator=(const TrashSweep&) = delete;

  // How many sweeps have finished (with or without an error).
  int Sweeps() const;

 private:
  void run();

  std::shared_ptr<db::Database> db_;
  std::chrono::milliseconds every_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  int sweeps_ = 0;     // guarded by mutex_
  std::thread thread_;
};

}  // namespace tessarine::app
