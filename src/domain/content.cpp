// Workbook content (stored and returned as received) and the edit lock.
#include "domain/content.hpp"

#include "api/json_scan.hpp"
#include "core/message.hpp"
#include "domain/roles.hpp"

namespace tessarine::domain::workbook {

namespace {

core::ApiError badContent() { return core::ApiError(core::InvalidInput("content")); }
core::ApiError badBody() { return core::ApiError(core::InvalidInput("body")); }

// The workbook with its content as stored, read through `h`; DbError not-found when absent.
Workbook readWithContent(const db::Handle& h, std::string_view workbookId) {
  static const std::string sql = "SELECT " + db::SelectColumns<Workbook>("wb") +
                                 ", wbc.content FROM `workbook` AS wb LEFT JOIN "
                                 "`workbook_content` AS wbc ON wb.content_id = wbc.id "
                                 "WHERE wb.id = ? LIMIT 1";
  std::optional<Workbook> out;
  h.Query(sql, {workbookId}, [&](const db::Row& row) {
    Workbook w;
    int next = db::Scan(row, w);
    w.Content = row.OptText(next);
    out = std::move(w);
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

Workbook GetContent(const core::Context& ctx, std::string_view workbookId) {
  AssertView(ctx, workbookId);
  return readWithContent(db::GetDB(ctx), workbookId);
}

Workbook PostContent(const core::Context& ctx, Workbook workbook) {
  AssertEdit(ctx, workbook.Id);
  if (!workbook.Content) throw core::ApiError(core::InvalidInput("content"));
  db::Transact(ctx, [&](const core::Context& tx) {
    db::Handle h = db::GetDB(tx);
    // Only the head of the current row is read: the stored document is overwritten whole,
    // so reading it back would double the cost of a large save.
    std::optional<WorkbookContent> row;
    h.Query(
        "SELECT wbc.id, wbc.version, wbc.created_date, wbc.created_by_id, wbc.updated_date, "
        "wbc.updated_by_id, wbc.workbook_id FROM `workbook_content` AS wbc "
        "JOIN `workbook` AS wb ON wbc.id = wb.content_id WHERE wb.id = ? LIMIT 1",
        {workbook.Id}, [&](const db::Row& r) {
          WorkbookContent c;
          const auto& columns = WorkbookContent::Table().Columns;
          for (int i = 0; i < 7; ++i) columns[i].Set(c, r, i);
          row = std::move(c);
        });
    if (!row) throw db::DbError::NotFound();
    // The document is lent to the row for the write and taken back for the answer: a copy
    // of tens of megabytes would be the largest cost of a save.
    row->Content = std::move(*workbook.Content);
    db::Save(h, *row);
    *workbook.Content = std::move(row->Content);
  });
  return workbook;
}

Workbook LockWorkbook(const core::Context& ctx, std::string_view workbookId) {
  AssertEdit(ctx, workbookId);
  const auto& user = Caller(ctx);
  return db::Transact(ctx, [&](const core::Context& tx) {
    db::Handle h = db::GetDB(tx);
    Workbook w = readWithContent(h, workbookId);
    if (w.LockedById) {
      if (*w.LockedById != user.Id) throw core::ApiError(alreadyLocked());
      return w;
    }
    // Test and set in one statement: the row changes only while no one holds the lock.
    db::Statement stmt(db::Statement::Kind::kUpdate, h.Context());
    w.BeforeSave(stmt);
    w.UpdatedAt = db::Now();
    w.LockedById = user.Id;
    int64_t changed = h.Exec(
        "UPDATE `workbook` SET `locked_by_id` = ?, `version` = ?, `updated_date` = ?, "
        "`updated_by_id` = ? WHERE `id` = ? AND `locked_by_id` IS NULL",
        {*w.LockedById, w.Version, w.UpdatedAt, w.UpdatedById, w.Id});
    if (changed == 0) throw core::ApiError(alreadyLocked());
    return w;
  });
}

Workbook unlockWorkbook(const core::Context& ctx, std::string_view workbookId, UnlockMode mode) {
  const auto& user = Caller(ctx);
  return db::Transact(ctx, [&](const core::Context& tx) {
    db::Handle h = db::GetDB(tx);
    Workbook w = db::Get<Workbook>(h, workbookId);
    if (!w.LockedById) return w;
    if (*w.LockedById != user.Id) {
      if (mode == UnlockMode::kOwn) {
        throw core::ApiError(
            core::NewMessage("wb_locked_by_another", "This workbook is locked by another user"));
      }
      if (!hasRole(tx, workbookId, {kRoleAdmin})) {
        throw core::ApiError(core::NewMessage("wb_locked_by_another.force",
                                              "Only an admin of the workbook can force unlock it"));
      }
    }
    w.LockedById.reset();
    db::VersionedUpdate(h, w).Update({"locked_by_id"});
    return w;
  });
}

}  // namespace tessarine::domain::workbook
