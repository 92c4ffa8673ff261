// The audit trail: one event for every change and every security event, written in the
// transaction of the change it records (no event without its change, no change without its
// event), and the queries of the trail's pages and its export.
//
// An operation records its event with one line inside its transaction:
//   audit::Record(tx, {.Action = "workbook.locked", .Target = audit::WorkbookObject(w)});
// A refusal that writes nothing is recorded only when it is a security event (a failed or
// throttled log-in), with RecordAlone, in a statement of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/audit_event.hpp"
#include "db/time.hpp"
#include "domain/scope.hpp"

namespace tessarine::domain::audit {

// Who acted, as named when the event happened.
struct Actor {
  std::string Id;    // an account id, or "system" for the service's own sweeps
  std::string Name;  // the account's name then, or "system"
};

// What the event is about, as named when it happened.
struct Object {
  std::string Kind;  // "user", "team", "workbook", "database", "schema", "audit"
  std::string Id;
  std::string Name;
};

inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kThrottled = "throttled";

struct Event {
  // What was done, "<kind>.<verb>": "login", "logout", "setup.admin", "user.created",
  // "user.changed", "user.impersonated", "team.created", "team.changed",
  // "workbook.created", "workbook.changed", "workbook.deleted", "workbook.locked",
  // "workbook.unlocked", "workbook.force_unlocked", "content.saved", "history.restored",
  // "database.backed_up", "database.restored", "schema.applied", "audit.purged".
  std::string Action;
  Object Target{};
  // A small record of what changed (field names and new values, grants, versions...). Never
  // passwords, hashes, tokens or document content.
  nlohmann::ordered_json Detail = nlohmann::ordered_json::object();
  std::string Outcome = std::string(kOk);  // kOk, kRefused, kThrottled
  // Who acted: the scope's signed-in user when absent, else "system".
  std::optional<Actor> By{};
};

// A stored event.
struct Stored {
  std::string Id;
  db::Time At;
  Actor By;
  std::string ClientAddress;  // "" for the service's own work
  std::string RequestId;
  std::string Action;
  Object Target;
  nlohmann::ordered_json Detail;
  std::string Outcome;
};

// {"id","at","actor":{"id","name"},"clientAddress","requestId","action",
//  "object":{"kind","id","name"},"detail","outcome"}
nlohmann::ordered_json ToJSON(const Stored& e);

// Writes `e` inside `tx`, stamped with the database clock, the request's client address and
// request id (none for the service's own work). Throws db::DbError: the change's transaction
// then rolls back with it.
void Record(const TxScope& tx, const Event& e);
// The row `e` is stored as (stamped as Record stamps it), for a writer of its own below the
// domain: the schema's connection writes it in the transaction of its change.
db::AuditEventRow RowOf(const Scope& scope, const Event& e);
// Writes `e` on its own, for a refusal that changes nothing (the change-free security
// events). Throws db::DbError.
void RecordAlone(const Scope& scope, const Event& e);

// The objects of the records the operations touch, named as they are now.
Object UserObject(std::string_view id, std::string_view name);
Object TeamObject(std::string_view id, std::string_view name);
Object WorkbookObject(std::string_view id, std::string_view name);

// A role held by a user or a team in a child list (a team's members, a workbook's grants).
struct Grant {
  std::string Id;      // the child row's id
  std::string Kind;    // "user" or "team"
  std::string WhoId;   // the user's or team's id
  std::string WhoName;
  std::string Role;
};
// [{"kind","id","name","role"}...] of `grants`.
nlohmann::ordered_json GrantList(const std::vector<Grant>& grants);
// What an edit of a child list did, matched by row id: {"added":[{"kind","id","name","role"}],
// "removed":[...], "changed":[{"kind","id","name","from","to"}]}, leaving out empty members.
nlohmann::ordered_json GrantChanges(const std::vector<Grant>& before,
                                    const std::vector<Grant>& after);
// Adds {"<key>":{"from","to"}} to `detail` when the two differ.
template <class T>
void FieldChange(nlohmann::ordered_json& detail, std::string_view key, const T& from, const T& to) {
  if (from != to) detail[std::string(key)] = {{"from", from}, {"to", to}};
}

// What the trail's pages ask for; empty members do not filter.
struct Filter {
  std::string Actor;   // an actor id
  std::string Action;  // an action, or a kind ending in "." ("workbook.") for all its actions
  std::string Object;  // an object id
  std::optional<db::Time> From;  // at or after
  std::optional<db::Time> To;    // before
};

inline constexpr size_t kPageSize = 100;

struct Page {
  std::vector<Stored> Events;  // newest first
  std::string Next;            // the cursor of the next page, "" on the last
};

// Filter from the query texts of the routes: "actor", "action", "object", "from", "to"
// (RFC 3339). Refuses with InvalidInput naming the parameter that does not parse.
Filter FilterFromQuery(const std::function<std::string(std::string_view)>& query);

// One page of the events that match, newest first, after `cursor` (a previous page's Next;
// "" for the first). Refuses a cursor it did not make with InvalidInput("cursor").
Page List(const Scope& scope, const Filter& filter, std::string_view cursor,
          size_t pageSize = kPageSize);
// Every matching event, newest first, read a page at a time (the export).
void Each(const Scope& scope, const Filter& filter, const std::function<void(const Stored&)>& fn);

// Deletes the events older than `before` and records "audit.purged" with their number, as
// "system", in one transaction. Returns how many went.
int64_t Purge(const Scope& scope, db::Time before);

}  // namespace tessarine::domain::audit
