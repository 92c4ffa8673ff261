// Workbook content (stored and returned as received) and the edit lock.
#include "domain/content.hpp"

#include "api/json_scan.hpp"
#include "core/message.hpp"
#include "db/named_row.hpp"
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
                 });
  if (!out) throw db::DbError::NotFound();
  return std::move(*out);
}

core::Message alreadyLocked() {
  return core::NewMessage("wb_already_locked", "This workbook is already locked");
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

Workbook PostContent(const Scope& scope, Workbook workbook) {
  AssertEdit(scope, workbook.Id);
  if (!workbook.Content) throw core::ApiError(core::InvalidInput("content"));
  Transact(scope, [&](const TxScope& tx) {
    // Only the head of the current row is read: the stored document is overwritten whole,
    // so reading it back would double the cost of a large save.
    std::optional<WorkbookContent> row;
    db::QueryNamed(tx.DB(), tx.SQL().ContentHead, {workbook.Id},
                   [&](const db::NamedRow& r) { db::Scan(r, row.emplace()); });
    if (!row) throw db::DbError::NotFound();
    // The document is lent to the row for the write and taken back for the answer: a copy
    // of tens of megabytes would be the largest cost of a save.
    row->Content = std::move(*workbook.Content);
    db::Save(tx.DB(), *row);
    *workbook.Content = std::move(row->Content);
  });
  return workbook;
}

Workbook LockWorkbook(const Scope& scope, std::string_view workbookId) {
  AssertEdit(scope, workbookId);
  const auto& user = scope.Caller();
  return Transact(scope, [&](const TxScope& tx) {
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
    return w;
  });
}

Workbook unlockWorkbook(const Scope& scope, std::string_view workbookId, UnlockMode mode) {
  // Access first: an unknown workbook and one the caller may not open get the same refusal,
  // and neither tells anything about the record.
  if (mode == UnlockMode::kOwn) {
    AssertView(scope, workbookId);
  } else {
    AssertEdit(scope, workbookId);
  }
  const auto& user = scope.Caller();
  return Transact(scope, [&](const TxScope& tx) {
    Workbook w = db::Get<Workbook>(tx.DB(), workbookId);
    if (!w.LockedById) return w;
    if (*w.LockedById != user.Id) {
      if (mode == UnlockMode::kOwn) {
        throw core::ApiError(
            core::NewMessage("wb_locked_by_another", "This workbook is locked by another user"));
      }
      // Asked inside the transaction: the role stands while the lock is released.
      if (!hasRole(tx, workbookId, {kRoleAdmin})) {
        throw core::ApiError(core::NewMessage("wb_locked_by_another.force",
                                              "Only an admin of the workbook can force unlock it"));
      }
    }
    w.LockedById.reset();
    db::VersionedUpdate(tx.DB(), w).Update({"locked_by_id"});
    return w;
  });
}

}  // namespace tessarine::domain::workbook
