// The trash sweep's thread.
#include "app/trash_sweep.hpp"

#include <exception>

#include "core/log.hpp"
#include "db/db.hpp"
#include "domain/workbooks.hpp"

namespace tessarine::app {

TrashSweep::TrashSweep(std::shared_ptr<db::Database> db, std::chrono::milliseconds every)
    : db_(std::move(db)), every_(every), thread_([this] { run(); }) {}

TrashSweep::~TrashSweep() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

int TrashSweep::Sweeps() const {
  std::lock_guard lock(mutex_);
  return sweeps_;
}

void TrashSweep::run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    lock.unlock();
    try {
      size_t n = domain::workbook::PurgeExpiredTrash(domain::Scope::For(*db_, nullptr));
      if (n > 0) log::Printf("purged {} workbook(s) from the trash", n);
    } catch (const std::exception& e) {
      // The next sweep tries again: what stays in the trash a day longer is not lost.
      log::Printf("trash sweep failed: {}", e.what());
    }
    lock.lock();
    ++sweeps_;
    wake_.notify_all();
    wake_.wait_for(lock, every_, [this] { return stop_; });
  }
}

}  // namespace tessarine::app
