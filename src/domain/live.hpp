// Live workbooks: the changes that open workbook pages are told of at once (the lock, a new
// content version, the caller's access, who else has the workbook open), recorded in the
// database so that every instance of the service learns them, and the feed that brings
// them to the open streams of one instance.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/context.hpp"
#include "domain/scope.hpp"

namespace tessarine::domain::live {

// Kinds of change. "presence" and "access" carry no data: each instance works out what they
// mean for its own streams (who is here now, each caller's role now).
inline constexpr std::string_view kLock = "lock";
inline constexpr std::string_view kSaved = "saved";
inline constexpr std::string_view kAccess = "access";
inline constexpr std::string_view kPresence = "presence";

// Records that `kind` changed on `workbookId` ("" for every workbook: an account or a team
// changed) with the event's data, after the transaction that made the change committed.
// Reaches the streams of this instance at once when the scope's context carries a Feed
// (WithFeed), those of other instances within a poll. Never throws: a change that cannot
// be recorded is logged and its streams learn it at their next reconnect.
void Publish(const Scope& scope, std::string_view workbookId, std::string_view kind,
             const nlohmann::ordered_json& data = nullptr);

// The "by" member of an event: {"id","name"} of the caller.
nlohmann::ordered_json Who(const Scope& scope);

// One open stream, as the feed sees it. Calls come from the feed's thread or from the
// thread of a publishing request; Send and End must not block.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // One event: its id, name and data (JSON text).
  virtual void Send(int64_t id, std::string_view event, const std::string& data) = 0;
  // A comment line that keeps intermediaries from closing an idle stream.
  virtual void KeepAlive() = 0;
  // The caller's workbook role now ("" when none, when the workbook is gone, or when the
  // account is no longer signed in or active). May block (the database); on the feed's
  // thread only. Throws on an outage: the stream then keeps the role it had.
  virtual std::string RoleNow() = 0;
  // The stream must end (its access is gone, the feed stops).
  virtual void End() = 0;
};

// Who has a workbook open and how ("editing" or "viewing"), with their workbook role when
// the stream opened.
struct Visit {
  std::string WorkbookId, UserId, UserName, Mode, Role;
};

struct FeedOptions {
  // How often the change table is read for changes made by other instances (while any
  // stream is open; never on SQLite, whose one process learns its changes directly).
  std::chrono::milliseconds poll{1000};
  std::chrono::seconds keepAlive{15};
  // A visit row is refreshed this often and taken for gone when not seen for visitExpiry
  // (its instance stopped without removing it).
  std::chrono::seconds visitRefresh{10};
  std::chrono::seconds visitExpiry{35};
  // An account's change (its role, its active flag, a session ended) is checked again this
  // long after it is told: an instance may answer from what it knew of the account for a
  // little while (identity::kAccountCacheDefault).
  std::chrono::milliseconds accountRecheck{3000};
  // Changes are kept this long for streams that reconnect with the last id they saw.
  std::chrono::minutes keep{10};
};

// The streams of one instance and the thread that serves them: one read of the change
// table per poll for all of them, one refresh of this instance's visit rows, one keep-alive
// pass. Thread-safe.
class Feed {
 public:
  Feed(db::Database& db, FeedOptions options = {});
  ~Feed();  // ends every stream and joins the thread
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // Opens a stream for `visit`: on the feed's thread its visit is recorded, then it is sent
  // the lock as it stands, the changes of its workbook after `lastEventId` (a reconnect)
  // and who is here. Returns the token for Leave. Never blocks.
  uint64_t Join(std::shared_ptr<Subscriber> subscriber, Visit visit,
                std::optional<int64_t> lastEventId);
  // The stream ended: its visit is removed and the others told. Never blocks.
  void Leave(uint64_t token);
  // Streams open on this instance.
  size_t Open() const;

  // Publish's work when a feed is present: records the change and tells this instance's
  // streams. Never throws.
  void Record(const Scope& scope, std::string_view workbookId, std::string_view kind,
              std::string data);

 private:
  using Clock = std::chrono::steady_clock;
  struct Stream {
    std::shared_ptr<Subscriber> subscriber;
    Visit visit;
    std::string visitId;
    std::string role;  // as last told
  };
  struct Task {
    enum class Kind { kJoin, kLeave, kPresence, kAccess } kind;
    uint64_t token = 0;
    std::string workbookId;
    std::optional<int64_t> lastEventId;
  };

  void run();
  void handle(const Task& task);
  void deliver(int64_t id, const std::string& workbookId, std::string_view kind,
               const std::string& data, std::vector<Task>& later);
  void poll();
  void refreshVisits();
  void sendPresence(const std::string& workbookId);
  void flushPresence();
  void sendLock(const Stream& s, int64_t id);
  void checkAccess(const std::string& workbookId);
  void queue(Task t);
  int64_t newId();

  db::Database& db_;
  const FeedOptions options_;
  const std::string instance_;  // this feed's name in the tables
  const bool polls_;            // other processes may write the tables

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // guarded by mutex_:
  std::unordered_map<uint64_t, Stream> streams_;
  std::multimap<std::string, uint64_t> byWorkbook_;
  std::deque<Task> tasks_;
  uint64_t nextToken_ = 1;
  int64_t lastId_ = 0;
  bool stopping_ = false;
  std::atomic<bool> recorded_{true};  // changes were written since the last prune

  // Touched by the feed's thread only: the ids of changes seen within the poll's window.
  std::set<int64_t> seen_;
  std::set<std::string> dirty_;               // workbooks whose presence is to be sent
  std::optional<Clock::time_point> recheck_;  // when every stream's access is asked again
  std::thread thread_;
};

// The context that carries `feed` for Publish; `feed` must outlive it.
core::Context WithFeed(const core::Context& ctx, Feed& feed);

}  // namespace tessarine::domain::live
