// The audit trail's writes and reads. The SQL is the same in both dialects.
#include "domain/audit.hpp"

#include "core/base64.hpp"
#include "core/log.hpp"
#include "core/request_origin.hpp"
#include "db/audit_event.hpp"
#include "db/entity.hpp"
#include "db/named_row.hpp"

namespace tessarine::domain::audit {

namespace {

// Stores audit events, reads them back in pages and deletes old ones. RowOf completes an event
// with its actor and the current request's details; Record writes that row in the caller's
// transaction, RecordAlone through the plain scope. For reading, query builds the SQL from a
// filter and a cursor position, scan turns rows into Stored values, and List derives the next
// cursor from the last event it keeps. The order in kOrder and the position test in query must
// agree, or pages would skip or repeat events.
constexpr std::string_view kSelect =
    "SELECT `id`, `created_date`, `actor_id`, `actor_name`, `client_address`, `request_id`, "
    "`action`, `object_kind`, `object_id`, `object_name`, `detail`, `outcome` "
    "FROM `audit_event` WHERE 1 = 1";
// Time alone can tie; adding the id makes the order total, which the cursor relies on.
constexpr std::string_view kOrder = " ORDER BY `created_date` DESC, `id` DESC LIMIT ?";
constexpr std::string_view kPurge = "DELETE FROM `audit_event` WHERE `created_date` < ?";

const Actor kSystem{"system", "system"};

// "ip" of "ip:port", "[v6]:port" or a bare address.
std::string_view addressOnly(std::string_view a) {
  // "[::1]:8080" gives "::1"; without a closing bracket the text is returned unchanged.
  if (a.starts_with('[')) {
    size_t close = a.find(']');
    return close == std::string_view::npos ? a : a.substr(1, close - 1);
  }
  size_t colon = a.find(':');
  if (colon != std::string_view::npos && a.find(':', colon + 1) == std::string_view::npos) {
    return a.substr(0, colon);
  }
  return a;
}

}  // namespace

db::AuditEventRow RowOf(const Scope& scope, const Event& e) {
  // The event's own By wins, then the scope's signed-in user, then kSystem. fromScope is declared
  // outside the branch because `by` may point to it until the row is built.
  const Actor* by = e.By ? &*e.By : nullptr;
  Actor fromScope;
  if (by == nullptr && scope.User() != nullptr) {
    fromScope = Actor{scope.User()->Id, scope.User()->Name};
    by = &fromScope;
  }
  if (by == nullptr) by = &kSystem;
  // Invalid UTF-8 in the detail is replaced when dumped. The default handler would throw, and a
  // stray byte in a name would then make the recorded change fail.
  return db::AuditEventRow{
      .ActorId = by->Id,
      .ActorName = by->Name,
      .ClientAddress = std::string(addressOnly(core::CurrentClientAddress())),
      .RequestId = std::string(log::CurrentRequestId()),
      .Action = e.Action,
      .ObjectKind = e.Target.Kind,
      .ObjectId = e.Target.Id,
      .ObjectName = e.Target.Name,
      .Detail = e.Detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
      .Outcome = e.Outcome};
}

namespace {

Stored scan(const db::NamedRow& r) {
  Stored s;
  s.Id = r.Text("id");
  s.At = r.TimeAt("created_date");
  s.By = Actor{r.Text("actor_id"), r.Text("actor_name")};
  s.ClientAddress = r.Text("client_address");
  s.RequestId = r.Text("request_id");
  s.Action = r.Text("action");
  s.Target = Object{r.Text("object_kind"), r.Text("object_id"), r.Text("object_name")};
  // Parsing without exceptions turns unreadable detail into an empty object, so one bad row does
  // not stop a whole page or export.
  s.Detail = nlohmann::ordered_json::parse(r.TextView("detail"), nullptr, false);
  if (s.Detail.is_discarded()) s.Detail = nlohmann::ordered_json::object();
  s.Outcome = r.Text("outcome");
  return s;
}

struct Position {
  db::Time At;
  std::string Id;
};

// The cursor names the last event of a page: its time and id, in URL-safe base64 so that
// it rides in a query string as it is.
std::string cursorOf(const Stored& last) {
  return core::Base64Encode(db::FormatDbTime(last.At) + "|" + last.Id, core::Base64Alphabet::kURL,
                            false);
}

// The cursor comes back from a request, so each part is checked; any failure gives nullopt, which
// List refuses as invalid input.
std::optional<Position> parseCursor(std::string_view cursor) {
  auto text = core::Base64DecodeDigits(cursor, core::Base64Alphabet::kURL);
  if (!text) return std::nullopt;
  // The id is hex and holds no bar, so the last bar is the separator whatever the time text
  // contains.
  size_t bar = text->rfind('|');
  if (bar == std::string::npos) return std::nullopt;
  auto at = db::ParseDbTime(std::string_view(*text).substr(0, bar));
  std::string id = text->substr(bar + 1);
  if (!at || id.size() != 32) return std::nullopt;
  for (char c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return Position{*at, std::move(id)};
}

// The statement and its values for `filter` after `after`, newest first, `limit` rows.
std::pair<std::string, db::Params> query(const Filter& f, const std::optional<Position>& after,
                                         size_t limit) {
  // kSelect ends in "WHERE 1 = 1", so each condition can simply add its own AND. Values bind by
  // position: each must be pushed in the order its "?" appears.
  std::string sql(kSelect);
  db::Params params;
  if (!f.Actor.empty()) {
    sql += " AND `actor_id` = ?";
    params.emplace_back(f.Actor);
  }
  if (!f.Action.empty()) {
    if (f.Action.back() == '.') {
      // A kind: every action of it. The prefix is compared as a range, so no character of
      // it is a pattern.
      sql += " AND `action` >= ? AND `action` < ?";
      params.emplace_back(f.Action);
      std::string upper = f.Action;
      // The character after '.' is '/', so "workbook." becomes the range from "workbook." up to
      // but excluding "workbook/". That takes in "workbook.locked" but not "workbook" itself.
      upper.back() = '.' + 1;
      params.emplace_back(upper);
    } else {
      sql += " AND `action` = ?";
      params.emplace_back(f.Action);
    }
  }
  if (!f.Object.empty()) {
    sql += " AND `object_id` = ?";
    params.emplace_back(f.Object);
  }
  // From is included and To is not, so adjoining periods share no event.
  if (f.From) {
    sql += " AND `created_date` >= ?";
    params.emplace_back(*f.From);
  }
  if (f.To) {
    sql += " AND `created_date` < ?";
    params.emplace_back(*f.To);
  }
  // Takes up strictly after the position in descending order: anything earlier, or the same time
  // with a smaller id. Comparing the time alone would lose events that share the last one's
  // timestamp.
  if (after) {
    sql += " AND (`created_date` < ? OR (`created_date` = ? AND `id` < ?))";
    params.emplace_back(after->At);
    params.emplace_back(after->At);
    params.emplace_back(after->Id);
  }
  sql += kOrder;
  params.emplace_back(static_cast<int64_t>(limit));
  return {std::move(sql), std::move(params)};
}

}  // namespace

nlohmann::ordered_json ToJSON(const Stored& e) {
  return nlohmann::ordered_json{
      {"id", e.Id},
      {"at", db::FormatJSONTime(e.At)},
      {"actor", {{"id", e.By.Id}, {"name", e.By.Name}}},
      {"clientAddress", e.ClientAddress},
      {"requestId", e.RequestId},
      {"action", e.Action},
      {"object", {{"kind", e.Target.Kind}, {"id", e.Target.Id}, {"name", e.Target.Name}}},
      {"detail", e.Detail},
      {"outcome", e.Outcome},
  };
}

void Record(const TxScope& tx, const Event& e) { db::WriteAuditEvent(tx.DB(), RowOf(tx, e)); }

void RecordAlone(const Scope& scope, const Event& e) {
  db::WriteAuditEvent(scope.DB(), RowOf(scope, e));
}

Object UserObject(std::string_view id, std::string_view name) {
  return Object{"user", std::string(id), std::string(name)};
}
Object TeamObject(std::string_view id, std::string_view name) {
  return Object{"team", std::string(id), std::string(name)};
}
Object WorkbookObject(std::string_view id, std::string_view name) {
  return Object{"workbook", std::string(id), std::string(name)};
}

namespace {
nlohmann::ordered_json grantJSON(const Grant& g) {
  return {{"kind", g.Kind}, {"id", g.WhoId}, {"name", g.WhoName}, {"role", g.Role}};
}
}  // namespace

nlohmann::ordered_json GrantList(const std::vector<Grant>& grants) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& g : grants) out.push_back(grantJSON(g));
  return out;
}

// Grants are matched by child row id, not by who holds them: a person removed and added again
// under a new row appears in both lists. If row 1 goes from "reader" to "admin", row 2 vanishes
// and row 3 is new, they land in changed, removed and added. Rows with the same role are left out.
nlohmann::ordered_json GrantChanges(const std::vector<Grant>& before,
                                    const std::vector<Grant>& after) {
  nlohmann::ordered_json added = nlohmann::ordered_json::array();
  nlohmann::ordered_json removed = nlohmann::ordered_json::array();
  nlohmann::ordered_json changed = nlohmann::ordered_json::array();
  auto find = [](const std::vector<Grant>& list, const std::string& id) -> const Grant* {
    for (const auto& g : list) {
      if (g.Id == id) return &g;
    }
    return nullptr;
  };
  for (const auto& a : after) {
    const Grant* b = find(before, a.Id);
    if (b == nullptr) {
      added.push_back(grantJSON(a));
    } else if (b->Role != a.Role) {
      changed.push_back(
          {{"kind", a.Kind}, {"id", a.WhoId}, {"name", a.WhoName}, {"from", b->Role}, {"to", a.Role}});
    }
  }
  // Removed grants exist only in `before`, so this needs a second pass.
  for (const auto& b : before) {
    if (find(after, b.Id) == nullptr) removed.push_back(grantJSON(b));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (!added.empty()) out["added"] = std::move(added);
  if (!removed.empty()) out["removed"] = std::move(removed);
  if (!changed.empty()) out["changed"] = std::move(changed);
  return out;
}

Filter FilterFromQuery(const std::function<std::string(std::string_view)>& q) {
  Filter f;
  f.Actor = q("actor");
  f.Action = q("action");
  f.Object = q("object");
  // An absent bound stays unset and does not filter; an unreadable one is refused under its own
  // parameter name.
  for (auto [key, slot] : {std::pair{"from", &f.From}, std::pair{"to", &f.To}}) {
    std::string text = q(key);
    if (text.empty()) continue;
    auto t = db::ParseJSONTime(text);
    if (!t) throw core::ApiError(core::InvalidInput(key));
    *slot = *t;
  }
  return f;
}

Page List(const Scope& scope, const Filter& filter, std::string_view cursor, size_t pageSize) {
  std::optional<Position> after;
  if (!cursor.empty()) {
    after = parseCursor(cursor);
    if (!after) throw core::ApiError(core::InvalidInput("cursor"));
  }
  // One more than a page: whether another page follows is known without a count.
  auto [sql, params] = query(filter, after, pageSize + 1);
  Page page;
  db::QueryNamed(scope.DB(), sql, params,
                 [&](const db::NamedRow& r) { page.Events.push_back(scan(r)); });
  // With a page size of 100, 101 rows are asked for. If all come, the extra one is dropped and the
  // cursor names the 100th, so the dropped event opens the next page. With 100 or fewer, Next
  // stays empty.
  if (page.Events.size() > pageSize) {
    page.Events.resize(pageSize);
    page.Next = cursorOf(page.Events.back());
  }
  return page;
}

// Each page is fully read before `fn` sees its events, so the callback does not run inside an open
// query, and at most 501 events are held at a time.
void Each(const Scope& scope, const Filter& filter, const std::function<void(const Stored&)>& fn) {
  std::string cursor;
  // An empty cursor means both the first page and the end, so the test has to come after the first
  // read.
  do {
    Page page = List(scope, filter, cursor, 500);
    for (const auto& e : page.Events) fn(e);
    cursor = std::move(page.Next);
  } while (!cursor.empty());
}

int64_t Purge(const Scope& scope, db::Time before) {
  return Transact(scope, [&](const TxScope& tx) {
    int64_t gone = tx.DB().Exec(kPurge, {before});
    // A purge that deletes nothing leaves no event, so repeated runs do not fill the trail. The
    // event is written after the delete, so it is neither counted nor removed by it, and By names
    // the system even when a user is signed in.
    if (gone > 0) {
      Record(tx, {.Action = "audit.purged",
                  .Target = Object{"audit", "", "audit trail"},
                  .Detail = {{"events", gone}, {"before", db::FormatJSONTime(before)}},
                  .By = kSystem});
    }
    return gone;
  });
}

}  // namespace tessarine::domain::audit
