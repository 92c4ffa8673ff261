// The audit trail's export as one streamed reply of JSON lines, however long the trail: it
// is read from the database a page at a time, on a thread of the export's own, and written
// no faster than the client takes it, so an export holds about one page in memory.
#pragma once

#include <cstddef>
#include <memory>

#include "core/session_user.hpp"
#include "domain/audit.hpp"
#include "http/stream.hpp"

namespace tessarine::db {
class Database;
}

namespace tessarine::service {

// Events read from the database at a time.
inline constexpr size_t kExportPageEvents = 1000;
// Exports that may run at once; another is refused until one ends.
inline constexpr size_t kMaxOpenExports = 4;
// Lines are handed to the connection in pieces of about this size, at most two pieces ahead
// of what the connection has written: with the page being encoded, an export holds at most
// a page and four pieces (the connection's backlog limit, http::kStreamBacklog, is never
// reached).
inline constexpr size_t kExportPieceBytes = size_t{32} << 10;

// The running exports of one service and their threads. Thread-safe.
class AuditExports {
 public:
  struct Options {
    size_t pageEvents = kExportPageEvents;
    size_t maxOpen = kMaxOpenExports;
  };
  explicit AuditExports(db::Database& db) : AuditExports(db, Options()) {}
  AuditExports(db::Database& db, Options options);
  // Ends every export still running (its reply reset, as incomplete) and joins its thread.
  ~AuditExports();
  AuditExports(const AuditExports&) = delete;
  AuditExports& operator=(const AuditExports&) = delete;

  // The body of a reply holding every event that matches `filter`, newest first, as `user`
  // reads it: `first` (the first page, read by the caller so that its refusals and outages
  // are answered before the head), then the pages after it. The reading starts once the
  // head is out and stops when the client goes away. A database failure on the way resets
  // the connection (the client sees a failed reply, not a short one) and is logged.
  // nullptr when maxOpen exports are running.
  std::shared_ptr<http::StreamSource> Start(core::SessionUser user, domain::audit::Filter filter,
                                            domain::audit::Page first);

  // Events a page of the export holds.
  size_t PageEvents() const;

  // What the exports have done since the service started.
  struct Counts {
    size_t running = 0;       // exports not yet ended
    size_t pagesRead = 0;     // pages read from the database after the first ones
    size_t largestPage = 0;   // the most events one page held
    size_t mostHeldBytes = 0; // the most bytes of lines one export held at once
  };
  Counts Stats() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tessarine::service
