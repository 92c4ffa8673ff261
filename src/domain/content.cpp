// Workbook content (stored and returned as received) and the edit lock.
#include "domain/content.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "api/json_scan.hpp"
#include "core/message.hpp"
#include "core/metrics.hpp"
#include "db/named_row.hpp"
#include "domain/audit.hpp"
#include "domain/history.hpp"
#include "domain/live.hpp"
#include "domain/roles.hpp"

namespace tessarine::domain::workbook {

namespace {

core::ApiError badContent() { return core::ApiError(core::InvalidInput("content")); }
core::ApiError badBody() { return core::ApiError(core::InvalidInput("body")); }

// The workbook with its content as stored; DbError not-found when absent.
Workbook readWithContent(const Scope& scope, std::string_view workbookId) {
  std::optional<Workbook> out;
  db::QueryNamed(scope.DB(), scope.SQL().WorkbookWithContent, {workbookId},
                 [&](const db::NamedRow& row) {
                   Workbook& w = out.emplace();
                   db::Scan(row, w);
                   w.Content = row.OptText("wbc_content");
                   if (!row.IsNull("wbc_version")) {
                     w.ContentVersion = static_cast<uint64_t>(row.Int("wbc_version"));
                   }
                 });
  if (!out) throw db::DbError::NotFound();
  return std::move(*out);
}

// Saves and their bytes in the metrics, counted once the transaction committed.
void countSave(size_t bytes) {
  static auto& reg = core::metrics::Registry::Default();
  static auto& saves =
      reg.Counter("tessarine_content_saves_total", "Workbook content saves committed.").With({});
  static auto& saved = reg.Counter("tessarine_content_saved_bytes_total",
                                   "Bytes of workbook content saved.")
                           .With({});
  saves.Add(1);
  saved.Add(static_cast<double>(bytes));
}

core::Message alreadyLocked() {
  return core::Refuse(core::Refusal::kAlreadyLocked);
}

// The name of an account, or `otherwise` when it is gone.
std::string userName(const TxScope& tx, std::string_view userId, std::string_view otherwise) {
  std::string name;
  db::QueryNamed(tx.DB(), tx.SQL().UserName, {userId},
                 [&](const db::NamedRow& row) { name = row.Text("name"); });
  return name.empty() ? std::string(otherwise) : name;
}

// A save from anyone but the holder is refused while the lock is held: the holder is
// working on the document, and a save from someone who lost the lock to them would
// overwrite that work unseen.
void assertNotLockedByAnother(const TxScope& tx, const std::optional<std::string>& lockedById) {
  if (!lockedById || *lockedById == tx.Caller().Id) return;
  throw core::ApiError(core::Refusal::kLockedByAnother,
                       userName(tx, *lockedById, "another user"));
}

core::Message contentConflict(const TxScope& tx, const WorkbookContent& stored) {
  return core::Refuse(
      core::Refusal::kContentConflict,
      fmt::format("{} saved it at {:%Y-%m-%d %H:%M:%S} UTC",
                  userName(tx, stored.UpdatedById, "someone"),
                  std::chrono::floor<std::chrono::seconds>(stored.UpdatedAt)));
}

// Saves `doc` as the content of `workbookId` inside `tx` (see PostContent); returns the
// content version written and sets `name` to the workbook's name. `doc` is lent to the row for the write and given back: a copy of
// tens of megabytes would be the largest cost of a save.
uint64_t saveIn(const TxScope& tx, std::string_view workbookId, std::string& doc,
                std::optional<uint64_t> baseVersion, std::string& name) {
  // The workbook row first, as taking the lock reads it: on a server this row lock orders
  // saves and lock changes of one workbook.
  std::optional<std::optional<std::string>> lock;
  db::QueryNamed(tx.DB(), tx.SQL().WorkbookLock, {workbookId},
                 [&](const db::NamedRow& row) {
                   lock = row.OptText("locked_by_id");
                   name = row.Text("name");
                 });
  if (!tx.SQL().CertifyWorkbookUp.empty()) {
    tx.DB().Exec(tx.SQL().CertifyWorkbookUp, {workbookId});
    tx.DB().Exec(tx.SQL().CertifyWorkbookBack, {workbookId});
  }
  // The caller's right to edit, read in the transaction that writes: a grant removed while the
  // save waited for the database is seen (its rows are read locked on a server), and after
  // the workbook row, in the order an access-list change takes them. An unknown workbook is
  // refused the same way as one the caller may not edit.
  AssertEdit(tx, workbookId);
  if (!lock) throw db::DbError::NotFound();
  assertNotLockedByAnother(tx, *lock);

  // The stored document is read only to be kept in the history.
  const size_t keep = tx.DB().database().Options().HistoryVersions;
  std::optional<WorkbookContent> row;
  // ContentHead selects every column but the document.
  static const auto whole = db::AllColumns<WorkbookContent>();
  static const auto head = db::ColumnsBut<WorkbookContent>({"content"});
  db::QueryNamed(
      tx.DB(), keep > 0 ? tx.SQL().ContentRow : tx.SQL().ContentHead, {workbookId},
      [&](const db::NamedRow& r) { db::Scan(r, row.emplace(), keep > 0 ? whole : head); });
  if (!row) throw db::DbError::NotFound();
  if (baseVersion && *baseVersion != row->Version) {
    throw core::ApiError(contentConflict(tx, *row));
  }
  // The replaced document is packed for the history while the new one is written.
  std::optional<ReplacedVersion> replaced;
  if (keep > 0 && row->Content != doc) {
    std::string oldContent = std::move(row->Content);
    WorkbookContent old = *row;
    old.Content = std::move(oldContent);
    replaced.emplace(tx, std::move(old), doc, keep);
  }

  row->Content = std::move(doc);
  try {
    db::Save(tx.DB(), *row);
    if (replaced) {
      replaced->Store(tx);
    } else {
      PruneHistory(tx, workbookId, keep);
    }
  } catch (...) {
    // Given back: a transaction tried again saves it once more.
    doc = std::move(row->Content);
    throw;
  }
  doc = std::move(row->Content);
  return row->Version;
}

// The events open workbook pages are told of, published once the change has committed.
nlohmann::ordered_json savedEvent(const Scope& scope, const Workbook& w, std::string_view how) {
  return {{"workbookId", w.Id},
          {"contentVersion", w.ContentVersion.value_or(0)},
          {"by", live::Who(scope)},
          {"at", db::FormatJSONTime(db::Now())},
          {"change", how}};
}

nlohmann::ordered_json lockEvent(const Scope& scope, const Workbook& w, std::string_view change,
                                 const std::optional<std::string>& previous) {
  nlohmann::ordered_json holder = nullptr;
  if (w.LockedById) {
    holder = {{"id", *w.LockedById},
              {"name", scope.Caller().Name},
              {"since", db::FormatJSONTime(w.UpdatedAt)}};
  }
  return {{"workbookId", w.Id},
          {"holder", std::move(holder)},
          {"change", change},
          {"by", live::Who(scope)},
          {"previous", previous ? nlohmann::ordered_json(*previous) : nullptr}};
}

}  // namespace

const db::TableDef<WorkbookContent>& WorkbookContent::Table() {
  // The document is left out of the statement log: it may be tens of megabytes.
  static const auto table = db::MakeTable<WorkbookContent>(
      "workbook_content",
      {db::Col<WorkbookContent>("workbook_id", &WorkbookContent::WorkbookId),
       db::Col<WorkbookContent>("content", &WorkbookContent::Content, db::ColumnFlag::kSecret)});
  return table;
}

ContentRequest ParseContentRequest(std::string& body) {
  api::ObjectScan scan = api::ScanObjectMember(body, "content");
  switch (scan.status) {
    case api::ObjectScan::Status::kOk:
      break;
    case api::ObjectScan::Status::kBadMember:
      throw badContent();
    case api::ObjectScan::Status::kNotObject:
    case api::ObjectScan::Status::kBadElsewhere:
      throw badBody();
  }
  if (!scan.found || scan.member == "null") throw badContent();
  const size_t start = static_cast<size_t>(scan.member.data() - body.data());
  const size_t length = scan.member.size();

  // The other members are small: decode them with the document replaced by null.
  std::string rest;
  rest.reserve(body.size() - length + 4);
  rest.append(body, 0, start);
  rest += "null";
  rest.append(body, start + length, std::string::npos);
  nlohmann::json parsed = nlohmann::json::parse(rest, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) throw badBody();

  ContentRequest out;
  out.Record = WorkbookFromJSON(parsed);
  if (auto base = parsed.find("baseVersion"); base != parsed.end() && !base->is_null()) {
    if (!base->is_number_unsigned()) throw core::ApiError(core::InvalidInput("baseVersion"));
    out.BaseVersion = base->get<uint64_t>();
  }
  // The document keeps the body's buffer: moved within it, not copied out of it.
  body.erase(0, start);
  body.resize(length);
  out.Content = std::move(body);
  return out;
}

Workbook GetContent(const Scope& scope, std::string_view workbookId) {
  AssertView(scope, workbookId);
  return readWithContent(scope, workbookId);
}

Workbook PostContent(const Scope& scope, Workbook workbook, std::optional<uint64_t> baseVersion) {
  if (!workbook.Content) throw core::ApiError(core::InvalidInput("content"));
  workbook.ContentVersion = Transact(scope, [&](const TxScope& tx) {
    std::string name;
    uint64_t version = saveIn(tx, workbook.Id, *workbook.Content, baseVersion, name);
    audit::Record(tx, {.Action = "content.saved",
                       .Target = audit::WorkbookObject(workbook.Id, name),
                       .Detail = {{"version", version}, {"bytes", workbook.Content->size()}}});
    return version;
  });
  countSave(workbook.Content->size());
  live::Publish(scope, workbook.Id, live::kSaved, savedEvent(scope, workbook, "saved"));
  return workbook;
}

Workbook RestoreVersion(const Scope& scope, std::string_view workbookId, uint64_t version) {
  AssertWorkbookExists(scope, workbookId);
  AssertEdit(scope, workbookId);
  Workbook restored = Transact(scope, [&](const TxScope& tx) {
    Workbook w = db::Get<Workbook>(tx.DB(), workbookId);
    // Refused before the version is rebuilt, which may take a while for a large document.
    assertNotLockedByAnother(tx, w.LockedById);
    std::string doc = ReadVersion(tx, workbookId, version);
    std::string name;
    w.ContentVersion = saveIn(tx, workbookId, doc, std::nullopt, name);
    audit::Record(tx, {.Action = "history.restored",
                       .Target = audit::WorkbookObject(w.Id, w.Name),
                       .Detail = {{"restored", version},
                                  {"version", *w.ContentVersion},
                                  {"bytes", doc.size()}}});
    countSave(doc.size());
    return w;
  });
  live::Publish(scope, restored.Id, live::kSaved, savedEvent(scope, restored, "restored"));
  return restored;
}

Workbook LockWorkbook(const Scope& scope, std::string_view workbookId) {
  AssertEdit(scope, workbookId);
  const auto& user = scope.Caller();
  bool taken = false;
  Workbook locked = Transact(scope, [&](const TxScope& tx) {
    taken = false;
    Workbook w = readWithContent(tx, workbookId);
    if (w.LockedById) {
      if (*w.LockedById != user.Id) throw core::ApiError(alreadyLocked());
      return w;
    }
    // Test and set in one statement: the row changes only while no one holds the lock.
    db::Statement stmt(db::Statement::Kind::kUpdate, tx.DB().Context());
    w.BeforeSave(stmt);
    w.UpdatedAt = db::Now();
    w.LockedById = user.Id;
    int64_t changed = tx.DB().Exec(tx.SQL().TakeLock,
                                   {*w.LockedById, w.Version, w.UpdatedAt, w.UpdatedById, w.Id});
    if (changed == 0) throw core::ApiError(alreadyLocked());
    audit::Record(tx, {.Action = "workbook.locked", .Target = audit::WorkbookObject(w.Id, w.Name)});
    taken = true;
    return w;
  });
  if (taken) live::Publish(scope, locked.Id, live::kLock, lockEvent(scope, locked, "taken", {}));
  return locked;
}

Workbook UnlockWorkbook(const Scope& scope, std::string_view workbookId, UnlockMode mode) {
  // Access first: an unknown workbook and one the caller may not open get the same refusal,
  // and neither tells anything about the record.
  if (mode == UnlockMode::kOwn) {
    AssertView(scope, workbookId);
  } else {
    AssertEdit(scope, workbookId);
  }
  const auto& user = scope.Caller();
  std::optional<std::string> released;
  Workbook unlocked = Transact(scope, [&](const TxScope& tx) {
    released.reset();
    Workbook w = db::Get<Workbook>(tx.DB(), workbookId);
    if (!w.LockedById) return w;
    if (*w.LockedById != user.Id) {
      if (mode == UnlockMode::kOwn) {
        throw core::ApiError(core::Refusal::kLockedByAnother, "another user");
      }
      // Asked inside the transaction: the role stands while the lock is released.
      if (!hasRole(tx, workbookId, {kRoleAdmin})) {
        throw core::ApiError(core::Refusal::kForceUnlockNotAdmin);
      }
    }
    const std::string holder = *w.LockedById;
    released = w.LockedById;
    w.LockedById.reset();
    db::VersionedUpdate(tx.DB(), w).Update({"locked_by_id"});
    if (holder == user.Id) {
      audit::Record(tx, {.Action = "workbook.unlocked", .Target = audit::WorkbookObject(w.Id, w.Name)});
    } else {
      audit::Record(tx, {.Action = "workbook.force_unlocked",
                         .Target = audit::WorkbookObject(w.Id, w.Name),
                         .Detail = {{"holder", {{"id", holder}, {"name", userName(tx, holder, "")}}}}});
    }
    return w;
  });
  if (released) {
    live::Publish(
        scope, unlocked.Id, live::kLock,
        lockEvent(scope, unlocked, *released == user.Id ? "released" : "forced", released));
  }
  return unlocked;
}

}  // namespace tessarine::domain::workbook
