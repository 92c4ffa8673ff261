// The audit retention task.
#include "app/audit_sweep.hpp"

#include <charconv>

#include "core/log.hpp"
#include "core/settings_table.hpp"
#include "db/db.hpp"
#include "domain/audit.hpp"

namespace tessarine::app {

int AuditDaysSetting(const core::Environment& env) {
  return static_cast<int>(core::WholeSetting(env, "TESSARINE_AUDIT_DAYS"));
}

// thread_ is declared last, so every member run() reads is built before the thread starts.
AuditSweep::AuditSweep(db::Database& db, int days, std::chrono::milliseconds period)
    : db_(db), days_(days), period_(period), thread_([this] { run(); }) {}

AuditSweep::~AuditSweep() {
  {
    // Without the mutex, run() could test stop_, miss the notify and sleep out a whole period.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void AuditSweep::run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    // Unlocked during the purge, so the destructor can set stop_ meanwhile.
    lock.unlock();
    try {
      db::Time before = db::Now() - std::chrono::hours(24) * days_;
      int64_t gone = domain::audit::Purge(domain::Scope::For(db_, nullptr), before);
      if (gone > 0) log::Printf("audit trail: {} events older than {} days deleted", gone, days_);
    } catch (const std::exception& e) {
      // Tried again at the next round: the events stay meanwhile.
      log::Printf("audit trail: old events could not be deleted: {}", e.what());
    }
    lock.lock();
    // Returns at once if stop_ was set during the purge; a spurious wake-up starts no early round.
    wake_.wait_for(lock, period_, [this] { return stop_; });
  }
}

}  // namespace tessarine::app
