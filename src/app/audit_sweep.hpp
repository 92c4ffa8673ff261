// The audit trail's retention: a task that deletes the events older than the kept number of
// days (the setting TESSARINE_AUDIT_DAYS, default 365) once at start and then once a day.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/settings.hpp"

namespace tessarine::db {
class Database;
}

namespace tessarine::app {

// The days of TESSARINE_AUDIT_DAYS: a whole number from 1 to 36500; unset means 365.
// Ends the process (fatal log) on any other value: the operator asked for a retention the
// service cannot keep.
int AuditDaysSetting(const core::Environment& env);

class AuditSweep {
 public:
  // Starts the task; `db` must outlive the object.
  AuditSweep(db::Database& db, int days, std::chrono::milliseconds period = std::chrono::hours(24));
  ~AuditSweep();  // stops the task, waiting for a purge under way
  AuditSweep(const AuditSweep&) = delete;
  AuditSweep& operator=(const AuditSweep&) = delete;

 private:
  void run();

  db::Database& db_;
  const int days_;
  const std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace tessarine::app
