// Recent items: the list rule, its stored form, adding and reading.
#include "domain/recent.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/message.hpp"
#include "db/db.hpp"
#include "db/named_row.hpp"
#include "domain/access.hpp"
#include "domain/teams.hpp"

namespace tessarine::domain {

nlohmann::ordered_json ToJSON(const RecentRec& r) {
  return nlohmann::ordered_json{
      {"id", r.Id}, {"name", r.Name}, {"accessedDate", db::FormatJSONTime(r.AccessedAt)}};
}

std::vector<RData> PushRecent(const std::vector<RData>& stored, std::string_view id, db::Time now) {
  std::vector<RData> out;
  out.reserve(kRecentMax);
  out.push_back(RData{std::string(id), now});
  for (const auto& e : stored) {
    if (out.size() >= kRecentMax) break;
    if (e.Id != id) out.push_back(e);
  }
  return out;
}

std::string EncodeRecent(const std::vector<RData>& list) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& e : list) {
    a.push_back(nlohmann::ordered_json{{"id", e.Id}, {"ts", db::FormatJSONTime(e.AccessedAt)}});
  }
  return a.dump();
}

std::vector<RData> DecodeRecent(std::string_view text) {
  auto bad = [] { return db::DbError(db::DbError::Kind::kOther, 0, "unreadable recent list"); };
  nlohmann::json a = nlohmann::json::parse(text, nullptr, false);
  if (a.is_discarded() || !a.is_array()) throw bad();
  std::vector<RData> out;
  for (const auto& e : a) {
    if (!e.is_object() || !e.contains("id") || !e["id"].is_string()) throw bad();
    RData d;
    d.Id = e["id"].get<std::string>();
    if (auto ts = e.find("ts"); ts != e.end() && ts->is_string()) {
      auto t = db::ParseJSONTime(ts->get<std::string>());
      if (!t) throw bad();
      d.AccessedAt = *t;
    } else {
      d.AccessedAt = db::ZeroTime();
    }
    out.push_back(std::move(d));
  }
  return out;
}

namespace {

// The stored list of (user, kind), or nullopt when there is no row.
std::optional<std::vector<RData>> readList(const Scope& scope, std::string_view userId,
                                           std::string_view kind) {
  std::optional<std::string> text;
  db::QueryNamed(scope.DB(), scope.SQL().RecentList, {userId, kind},
                 [&](const db::NamedRow& row) { text = row.Text("recent"); });
  if (!text) return std::nullopt;
  return DecodeRecent(*text);
}

// The statement reading the names of the records of `table`.
std::string_view namesOf(const Statements& sql, std::string_view table) {
  if (table == "team") return sql.TeamNames;
  if (table == "workbook") return sql.WorkbookNames;
  throw core::Error("no recent list over " + std::string(table));
}

}  // namespace

namespace {

// Which of `ids` (records of `kind`) the caller may see now: a workbook on which they hold a
// role, a team among those listed to them.
std::unordered_set<std::string> visibleOf(const Scope& scope, std::string_view kind,
                                          const std::vector<std::string>& ids) {
  std::unordered_set<std::string> out;
  if (kind == kRecentWorkbook) {
    workbook::CallerRoles roles(scope);
    for (const auto& id : ids) {
      if (!roles.Role(id).empty()) out.insert(id);
    }
  } else if (kind == kRecentTeam) {
    std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    for (const auto& t : team::GetTeams(scope)) {
      if (wanted.contains(t.Id)) out.insert(t.Id);
    }
  }
  return out;
}

}  // namespace

namespace {

// Writes `batch` (reports of one user and kind, oldest first) to the stored list in one
// change: as if each were pushed in turn.
void writeBatch(const Scope& scope, std::string_view kind, const std::vector<RData>& batch) {
  const auto& user = scope.Caller();
  if (const auto push = scope.SQL().PushRecentList; !push.empty()) {
    // The new head: the batch newest first, each id once.
    std::vector<RData> head;
    for (auto it = batch.rbegin(); it != batch.rend() && head.size() < kRecentMax; ++it) {
      if (std::none_of(head.begin(), head.end(), [&](const RData& e) { return e.Id == it->Id; })) {
        head.push_back(*it);
      }
    }
    const std::string list = EncodeRecent(head);
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& e : head) ids.push_back(e.Id);
    const std::string idsText = ids.dump();
    const std::string zero = db::FormatJSONTime(db::ZeroTime());
    auto pushed = [&] {
      return scope.DB().Exec(push, {std::string_view(list).substr(1, list.size() - 2), zero,
                                    idsText, idsText, static_cast<int64_t>(kRecentMax - head.size()),
                                    user.Id, kind}) > 0;
    };
    // Each statement on its own: the row is never held locked between round trips.
    if (pushed()) return;
    try {
      scope.DB().Exec(scope.SQL().InsertRecentList, {user.Id, kind, list});
      return;
    } catch (const db::DbError& e) {
      // Another first visit of this user made the list since: join it.
      if (!e.IsDuplicateKey()) throw;
    }
    if (pushed()) return;
    throw db::DbError(db::DbError::Kind::kOther, 0, "recent list vanished while adding to it");
  }
  Transact(scope, [&](const TxScope& tx) {
    auto stored = readList(tx, user.Id, kind);
    if (!stored) {
      try {
        std::vector<RData> list;
        for (const auto& e : batch) list = PushRecent(list, e.Id, e.AccessedAt);
        tx.DB().Exec(tx.SQL().InsertRecentList, {user.Id, kind, EncodeRecent(list)});
        return;
      } catch (const db::DbError& e) {
        // Two first visits of one user raced: the other made the list between this read
        // and this insert (a server database locks no row that is not there yet). Only the
        // insert failed; the entries join the list the other made.
        if (!e.IsDuplicateKey()) throw;
        stored = readList(tx, user.Id, kind);
        if (!stored) throw;
      }
    }
    for (const auto& e : batch) *stored = PushRecent(*stored, e.Id, e.AccessedAt);
    tx.DB().Exec(tx.SQL().UpdateRecentList, {EncodeRecent(*stored), user.Id, kind});
  });
}

// One user's list is one row that every report of theirs rewrites. Within this process
// the reports of one user and kind are written one change at a time; those that arrive
// meanwhile wait and go together in the next change. Each report still returns only once
// it is stored (or with the change's error). Fewer writes of a hot row mean fewer waits
// here, and fewer aborted transactions on a cluster whose every node takes writes.
class RecentWriter {
 public:
  void Add(const Scope& scope, std::string_view kind, RData entry) {
    Key key{&scope.DB().database(), scope.Caller().Id, std::string(kind)};
    std::unique_lock lock(mu_);
    auto& found = slots_[key];
    if (!found) found = std::make_shared<Slot>();
    auto slot = found;
    if (!slot->next) slot->next = std::make_shared<Batch>();
    auto mine = slot->next;
    mine->entries.push_back(std::move(entry));
    slot->idle.wait(lock, [&] { return mine->done || !slot->writing; });
    if (!mine->done) {
      // A batch still waiting when no change is running is the one that gathers: this
      // report writes it for all its members.
      slot->writing = true;
      slot->next = nullptr;
      lock.unlock();
      try {
        writeBatch(scope, kind, mine->entries);
      } catch (...) {
        mine->error = std::current_exception();
      }
      lock.lock();
      mine->done = true;
      slot->writing = false;
      if (!slot->next) slots_.erase(key);
      slot->idle.notify_all();
    }
    if (mine->error) std::rethrow_exception(mine->error);
  }

 private:
  struct Batch {
    std::vector<RData> entries;  // in order of arrival
    bool done = false;
    std::exception_ptr error;
  };
  struct Slot {
    bool writing = false;          // a change of this list is running
    std::shared_ptr<Batch> next;   // the reports waiting for the next change
    std::condition_variable idle;  // a change ended
  };
  using Key = std::tuple<const db::Database*, std::string, std::string>;

  std::mutex mu_;
  std::map<Key, std::shared_ptr<Slot>> slots_;
};

}  // namespace

void AddRecentData(const Scope& scope, std::string_view kind, std::string_view id) {
  if (kind != kRecentTeam && kind != kRecentWorkbook) {
    throw core::ApiError(core::InvalidInput("entity"));
  }
  // An unknown record and one the caller may not see get the same answer.
  if (visibleOf(scope, kind, {std::string(id)}).empty()) {
    throw core::ApiError(core::InvalidInput("id"));
  }
  static RecentWriter writer;
  writer.Add(scope, kind, RData{std::string(id), db::Now()});
}

std::vector<RecentRec> GetRecentData(const Scope& scope, std::string_view kind,
                                     std::string_view table) {
  const auto& user = scope.Caller();
  const std::string_view names = namesOf(scope.SQL(), table);
  auto stored = readList(scope, user.Id, kind);
  std::vector<RecentRec> out;
  if (!stored || stored->empty()) return out;
  // Only what the caller may see now: a grant or a membership may have ended since.
  std::vector<std::string> storedIds;
  for (const auto& e : *stored) storedIds.push_back(e.Id);
  std::unordered_set<std::string> visible;
  try {
    visible = visibleOf(scope, kind, storedIds);
  } catch (const db::DbError&) {
    return out;
  }
  std::erase_if(*stored, [&](const RData& e) { return !visible.contains(e.Id); });
  if (stored->empty()) return out;
  db::Params ids;
  for (const auto& e : *stored) ids.emplace_back(e.Id);
  std::unordered_map<std::string, std::string> found;
  try {
    db::QueryNamed(scope.DB(), ExpandList(names, ids.size()), ids, [&](const db::NamedRow& row) {
      found.emplace(row.Text("id"), row.Text("name"));
    });
  } catch (const db::DbError& e) {
    if (e.IsUnavailable()) throw;
    return out;
  }
  for (const auto& e : *stored) {
    auto it = found.find(e.Id);
    if (it != found.end()) out.push_back(RecentRec{e.Id, it->second, e.AccessedAt});
  }
  return out;
}

}  // namespace tessarine::domain
