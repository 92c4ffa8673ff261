// The live feed: changes recorded in workbook_change, visits in workbook_presence, and one
// thread per instance that reads them for all of the instance's streams.
#include "domain/live.hpp"

#include <random>

#include "core/log.hpp"
#include "db/entity.hpp"
#include "db/named_row.hpp"
#include "db/time.hpp"

namespace tessarine::domain::live {

namespace {

using Json = nlohmann::ordered_json;

const core::ContextKey kFeedKey{"live feed"};

// Change ids order changes by time across instances without a shared counter: the
// millisecond in the upper bits and a random number below. A poll reads again the window
// before the last id it saw (ids of changes that committed late, or on an instance whose
// clock is a little behind), so it does not depend on the ids arriving in order.
constexpr int kRandomBits = 20;
constexpr int64_t kPollWindow = int64_t{5000} << kRandomBits;

int64_t idAt(db::Time t, uint32_t random) {
  return (static_cast<int64_t>(t.time_since_epoch().count()) << kRandomBits) |
         static_cast<int64_t>(random & ((1u << kRandomBits) - 1));
}

constexpr const char* kInsertChange =
    "INSERT INTO workbook_change (id, workbook_id, kind, data, origin, created_date) "
    "VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char* kChangesAfter =
    "SELECT id, workbook_id, kind, data, origin FROM workbook_change WHERE id > ? ORDER BY id";
constexpr const char* kSavedAfter =
    "SELECT id, kind, data FROM workbook_change WHERE workbook_id = ? AND id > ? AND kind = "
    "'saved' ORDER BY id";
constexpr const char* kPruneChanges = "DELETE FROM workbook_change WHERE created_date < ?";
constexpr const char* kLockNow =
    "SELECT wb.locked_by_id, wb.updated_date, u.name FROM workbook wb LEFT JOIN `user` u ON "
    "u.id = wb.locked_by_id WHERE wb.id = ?";
constexpr const char* kInsertVisit =
    "INSERT INTO workbook_presence (id, instance_id, workbook_id, user_id, user_name, mode, "
    "seen_date) VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kDeleteVisit = "DELETE FROM workbook_presence WHERE id = ?";
constexpr const char* kVisitors =
    "SELECT user_id, user_name, mode FROM workbook_presence WHERE workbook_id = ? AND "
    "seen_date > ? ORDER BY user_name, user_id";
constexpr const char* kRefreshVisits =
    "UPDATE workbook_presence SET seen_date = ? WHERE instance_id = ?";
constexpr const char* kExpiredVisits =
    "SELECT DISTINCT workbook_id FROM workbook_presence WHERE seen_date < ?";
constexpr const char* kDeleteExpired = "DELETE FROM workbook_presence WHERE seen_date < ?";

uint32_t randomBits() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<uint32_t>(gen());
}

void insertChange(const db::Handle& h, int64_t id, std::string_view workbookId,
                  std::string_view kind, std::string_view data, std::string_view origin) {
  h.Exec(kInsertChange, {id, std::string(workbookId), std::string(kind), std::string(data),
                         std::string(origin), db::Now()});
}

}  // namespace

core::Context WithFeed(const core::Context& ctx, Feed& feed) { return ctx.With(&kFeedKey, &feed); }

Json Who(const Scope& scope) {
  const core::SessionUser* u = scope.User();
  if (u == nullptr) return nullptr;
  return Json{{"id", u->Id}, {"name", u->Name}};
}

void Publish(const Scope& scope, std::string_view workbookId, std::string_view kind,
             const Json& data) {
  std::string text = data.is_null() ? std::string("{}") : data.dump();
  if (Feed* const* feed = scope.DB().Context().Get<Feed*>(&kFeedKey)) {
    (*feed)->Record(scope, workbookId, kind, std::move(text));
    return;
  }
  try {
    insertChange(scope.DB(), idAt(db::Now(), randomBits()), workbookId, kind, text, "");
  } catch (const std::exception& e) {
    log::Printf("live: cannot record a {} change of {}: {}", kind, workbookId, e.what());
  }
}

Feed::Feed(db::Database& database, FeedOptions options)
    : db_(database),
      options_(options),
      instance_(db::Eid()),
      polls_(database.Dialect().IsServer()),
      lastId_(idAt(db::Now(), 0)),
      thread_([this] { run(); }) {}

Feed::~Feed() {
  std::vector<std::shared_ptr<Subscriber>> all;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [token, s] : streams_) all.push_back(s.subscriber);
  }
  wake_.notify_all();
  for (auto& s : all) s->End();
  if (thread_.joinable()) thread_.join();
  // The visits of this instance go with it.
  try {
    db_.Root().Exec("DELETE FROM workbook_presence WHERE instance_id = ?", {instance_});
  } catch (const std::exception&) {
    // Expired by the other instances after visitExpiry.
  }
}

int64_t Feed::newId() {
  int64_t id = idAt(db::Now(), randomBits());
  std::lock_guard lock(mutex_);
  // Ids of one instance only rise, whatever its clock does.
  if (id <= lastId_) id = lastId_ + 1;
  lastId_ = id;
  return id;
}

size_t Feed::Open() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

void Feed::queue(Task t) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(t));
  }
  wake_.notify_one();
}

uint64_t Feed::Join(std::shared_ptr<Subscriber> subscriber, Visit visit,
                    std::optional<int64_t> lastEventId) {
  uint64_t token;
  std::string workbookId = visit.WorkbookId;
  {
    std::lock_guard lock(mutex_);
    token = nextToken_++;
    byWorkbook_.emplace(workbookId, token);
    std::string role = visit.Role;
    streams_.emplace(token,
                     Stream{std::move(subscriber), std::move(visit), db::Eid(), std::move(role)});
    tasks_.push_back(Task{Task::Kind::kJoin, token, workbookId, lastEventId});
  }
  wake_.notify_one();
  return token;
}

void Feed::Leave(uint64_t token) { queue(Task{Task::Kind::kLeave, token, {}, std::nullopt}); }

void Feed::Record(const Scope& scope, std::string_view workbookId, std::string_view kind,
                  std::string data) {
  int64_t id = newId();
  try {
    // A presence change concerns other processes only; here the visits are read anew.
    if (polls_ || kind != kPresence) {
      insertChange(scope.DB(), id, workbookId, kind, data, instance_);
      recorded_.store(true);
    }
  } catch (const std::exception& e) {
    log::Printf("live: cannot record a {} change of {}: {}", kind, workbookId, e.what());
  }
  std::vector<Task> later;
  {
    std::lock_guard lock(mutex_);
    deliver(id, std::string(workbookId), kind, data, later);
    for (auto& t : later) tasks_.push_back(std::move(t));
  }
  if (!later.empty()) wake_.notify_one();
}

// Call with mutex_ held. Lock and save events go out at once; presence and access need the
// database, so they become tasks of the feed's thread.
void Feed::deliver(int64_t id, const std::string& workbookId, std::string_view kind,
                   const std::string& data, std::vector<Task>& later) {
  if (kind == kPresence) {
    later.push_back(Task{Task::Kind::kPresence, 0, workbookId, std::nullopt});
  } else if (kind == kAccess) {
    later.push_back(Task{Task::Kind::kAccess, 0, workbookId, std::nullopt});
  } else {
    auto [from, to] = byWorkbook_.equal_range(workbookId);
    for (auto it = from; it != to; ++it) {
      auto s = streams_.find(it->second);
      if (s != streams_.end()) s->second.subscriber->Send(id, kind, data);
    }
  }
}

void Feed::run() {
  if (!polls_) {
    // The file is this process's alone: visits left by a run that ended without removing
    // them are nobody's.
    try {
      db_.Root().Exec("DELETE FROM workbook_presence", {});
    } catch (const std::exception& e) {
      log::Printf("live: {}", e.what());
    }
  }
  auto now = Clock::now();
  auto nextPoll = now + options_.poll;
  auto nextKeepAlive = now + options_.keepAlive;
  auto nextRefresh = now + options_.visitRefresh;
  auto nextPrune = now;
  for (;;) {
    std::deque<Task> tasks;
    bool idle;
    {
      std::unique_lock lock(mutex_);
      // Visits are refreshed only where other instances read them (polls_): elsewhere that
      // deadline never moves, and waiting for it would wake the thread at once, for ever.
      auto until = std::min(nextKeepAlive, nextPrune);
      if (polls_) until = std::min(until, nextRefresh);
      if (recheck_) until = std::min(until, *recheck_);
      if (polls_ && !streams_.empty()) until = std::min(until, nextPoll);
      wake_.wait_until(lock, until, [&] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      tasks.swap(tasks_);
      idle = streams_.empty();
    }
    for (const Task& t : tasks) {
      try {
        handle(t);
      } catch (const std::exception& e) {
        log::Printf("live: {}", e.what());
      }
    }
    flushPresence();
    now = Clock::now();
    if (recheck_ && now >= *recheck_) {
      recheck_.reset();
      try {
        checkAccess("");
      } catch (const std::exception& e) {
        log::Printf("live: {}", e.what());
      }
    }
    try {
      if (polls_ && !idle && now >= nextPoll) {
        poll();
        nextPoll = now + options_.poll;
      } else if (idle) {
        nextPoll = now;
      }
      if (now >= nextKeepAlive) {
        std::vector<std::shared_ptr<Subscriber>> all;
        {
          std::lock_guard lock(mutex_);
          for (auto& [token, s] : streams_) all.push_back(s.subscriber);
        }
        for (auto& s : all) s->KeepAlive();
        nextKeepAlive = now + options_.keepAlive;
      }
      // At rest a service writes nothing: one process alone on its file needs no refresh
      // of its visits, and the changes are pruned only when there are new ones.
      if (polls_ && now >= nextRefresh) {
        refreshVisits();
        nextRefresh = now + options_.visitRefresh;
      }
      if (now >= nextPrune && recorded_.exchange(false)) {
        db_.Root().Exec(kPruneChanges, {db::Now() - options_.keep});
        nextPrune = now + std::chrono::minutes(1);
      } else if (now >= nextPrune) {
        nextPrune = now + std::chrono::minutes(1);
      }
    } catch (const std::exception& e) {
      // An outage: the next round tries again; the streams stay open.
      log::Printf("live: {}", e.what());
      nextPoll = now + options_.poll;
      nextRefresh = std::min(nextRefresh, now + options_.visitRefresh);
      nextPrune = std::max(nextPrune, now + std::chrono::seconds(10));
    }
  }
}

void Feed::handle(const Task& task) {
  switch (task.kind) {
    case Task::Kind::kJoin: {
      Stream s;
      {
        std::lock_guard lock(mutex_);
        auto it = streams_.find(task.token);
        if (it == streams_.end()) return;
        s = it->second;
      }
      db::Handle h = db_.Root();
      h.Exec(kInsertVisit, {s.visitId, instance_, s.visit.WorkbookId, s.visit.UserId,
                            s.visit.UserName, s.visit.Mode, db::Now()});
      int64_t shown;
      {
        std::lock_guard lock(mutex_);
        shown = lastId_;
      }
      if (task.lastEventId) {
        db::QueryNamed(h, kSavedAfter, {s.visit.WorkbookId, *task.lastEventId},
                       [&](const db::NamedRow& row) {
                         int64_t id = row.Int("id");
                         shown = std::max(shown, id);
                         s.subscriber->Send(id, row.Text("kind"), row.Text("data"));
                       });
      }
      sendLock(s, shown);
      if (polls_) insertChange(h, newId(), s.visit.WorkbookId, kPresence, "{}", instance_);
      dirty_.insert(s.visit.WorkbookId);
      return;
    }
    case Task::Kind::kLeave: {
      Stream s;
      {
        std::lock_guard lock(mutex_);
        auto it = streams_.find(task.token);
        if (it == streams_.end()) return;
        s = std::move(it->second);
        streams_.erase(it);
        auto [from, to] = byWorkbook_.equal_range(s.visit.WorkbookId);
        for (auto b = from; b != to; ++b) {
          if (b->second == task.token) {
            byWorkbook_.erase(b);
            break;
          }
        }
      }
      db::Handle h = db_.Root();
      h.Exec(kDeleteVisit, {s.visitId});
      if (polls_) insertChange(h, newId(), s.visit.WorkbookId, kPresence, "{}", instance_);
      dirty_.insert(s.visit.WorkbookId);
      return;
    }
    case Task::Kind::kPresence:
      dirty_.insert(task.workbookId);
      return;
    case Task::Kind::kAccess:
      checkAccess(task.workbookId);
      if (task.workbookId.empty()) recheck_ = Clock::now() + options_.accountRecheck;
      return;
  }
}

// Who is here is sent once per workbook per round of tasks: a crowd arriving together (a
// meeting opens the workbook) costs one message per stream, not one per arrival.
void Feed::flushPresence() {
  std::set<std::string> dirty;
  dirty.swap(dirty_);
  for (const auto& w : dirty) {
    try {
      sendPresence(w);
    } catch (const std::exception& e) {
      log::Printf("live: {}", e.what());
    }
  }
}

void Feed::sendLock(const Stream& s, int64_t id) {
  Json data{{"workbookId", s.visit.WorkbookId}, {"holder", nullptr}, {"change", "current"}};
  db::QueryNamed(db_.Root(), kLockNow, {s.visit.WorkbookId}, [&](const db::NamedRow& row) {
    if (row.IsNull("locked_by_id")) return;
    data["holder"] = Json{{"id", row.Text("locked_by_id")},
                          {"name", row.OptText("name").value_or("")},
                          {"since", db::FormatJSONTime(row.TimeAt("updated_date"))}};
  });
  s.subscriber->Send(id, kLock, data.dump());
}

// Tells the streams of `workbookId` who is here: every visit not expired, one entry per
// person ("editing" when any of their visits edits).
void Feed::sendPresence(const std::string& workbookId) {
  std::vector<std::shared_ptr<Subscriber>> targets;
  {
    std::lock_guard lock(mutex_);
    auto [from, to] = byWorkbook_.equal_range(workbookId);
    for (auto it = from; it != to; ++it) {
      auto s = streams_.find(it->second);
      if (s != streams_.end()) targets.push_back(s->second.subscriber);
    }
  }
  if (targets.empty()) return;
  Json people = Json::array();
  std::map<std::string, size_t> at;
  db::QueryNamed(
      db_.Root(), kVisitors, {workbookId, db::Now() - options_.visitExpiry},
      [&](const db::NamedRow& row) {
        std::string userId = row.Text("user_id");
        std::string mode = row.Text("mode");
        auto [it, fresh] = at.emplace(userId, people.size());
        if (fresh) {
          people.push_back(Json{{"id", userId}, {"name", row.Text("user_name")}, {"mode", mode}});
        } else if (mode == "editing") {
          people[it->second]["mode"] = "editing";
        }
      });
  std::string data = Json{{"workbookId", workbookId}, {"people", std::move(people)}}.dump();
  int64_t id;
  {
    std::lock_guard lock(mutex_);
    id = lastId_;
  }
  for (auto& t : targets) t->Send(id, kPresence, data);
}

// Each stream of `workbookId` (every stream for "") asks for its caller's role now; a role
// changed is told, a role gone is told and ends the stream.
void Feed::checkAccess(const std::string& workbookId) {
  std::vector<std::pair<uint64_t, Stream>> targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& [token, s] : streams_) {
      if (workbookId.empty() || s.visit.WorkbookId == workbookId) targets.emplace_back(token, s);
    }
  }
  int64_t id;
  {
    std::lock_guard lock(mutex_);
    id = lastId_;
  }
  for (auto& [token, s] : targets) {
    std::string role;
    try {
      role = s.subscriber->RoleNow();
    } catch (const std::exception& e) {
      log::Printf("live: cannot check the access of a stream of {}: {}", s.visit.WorkbookId,
                  e.what());
      continue;
    }
    std::string before;
    {
      std::lock_guard lock(mutex_);
      auto it = streams_.find(token);
      if (it == streams_.end()) continue;
      before = it->second.role;
      it->second.role = role;
    }
    if (role == before) continue;
    Json data{{"workbookId", s.visit.WorkbookId}, {"role", role.empty() ? Json() : Json(role)}};
    s.subscriber->Send(id, kAccess, data.dump());
    if (role.empty()) s.subscriber->End();
  }
}

// This instance's visits are seen again; visits that nobody refreshed (their instance
// stopped) are removed and their workbooks' streams told.
void Feed::refreshVisits() {
  db::Handle h = db_.Root();
  h.Exec(kRefreshVisits, {db::Now(), instance_});
  db::Time expired = db::Now() - options_.visitExpiry;
  std::vector<std::string> workbooks;
  db::QueryNamed(h, kExpiredVisits, {expired},
                 [&](const db::NamedRow& row) { workbooks.push_back(row.Text("workbook_id")); });
  if (workbooks.empty()) return;
  h.Exec(kDeleteExpired, {expired});
  for (const auto& w : workbooks) {
    if (polls_) insertChange(h, newId(), w, kPresence, "{}", instance_);
    dirty_.insert(w);
  }
  flushPresence();
}

void Feed::poll() {
  int64_t from;
  {
    std::lock_guard lock(mutex_);
    from = lastId_ - kPollWindow;
  }
  seen_.erase(seen_.begin(), seen_.lower_bound(from));
  struct Row {
    int64_t id;
    std::string workbookId, kind, data;
  };
  std::vector<Row> rows;
  db::QueryNamed(db_.Root(), kChangesAfter, {from}, [&](const db::NamedRow& row) {
    int64_t id = row.Int("id");
    if (row.TextView("origin") == instance_ || !seen_.insert(id).second) return;
    rows.push_back(Row{id, row.Text("workbook_id"), row.Text("kind"), row.Text("data")});
  });
  if (rows.empty()) return;
  std::vector<Task> later;
  {
    std::lock_guard lock(mutex_);
    for (const Row& r : rows) {
      lastId_ = std::max(lastId_, r.id);
      deliver(r.id, r.workbookId, r.kind, r.data, later);
    }
  }
  for (const Task& t : later) handle(t);
  flushPresence();
}

}  // namespace tessarine::domain::live
