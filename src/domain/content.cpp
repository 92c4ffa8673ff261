// Workbook content (stored and returned as received) and the edit lock.
#include "domain/content.hpp"

#include <simdjson.h>

#include "core/message.hpp"
#include "domain/roles.hpp"

namespace tessarine::domain::workbook {

namespace {

namespace od = simdjson::ondemand;

core::ApiError badContent() { return core::ApiError(core::InvalidInput("content")); }
core::ApiError badBody() { return core::ApiError(core::InvalidInput("body")); }

// Visits every value below `v`, which is how the on-demand parser checks a document in full
// (strings, escapes, numbers, literals, nesting) without building a tree.
simdjson::error_code walk(od::value v) {
  od::json_type type;
  if (auto e = v.type().get(type)) return e;
  switch (type) {
    case od::json_type::array: {
      od::array a;
      if (auto e = v.get_array().get(a)) return e;
      for (auto item : a) {
        od::value x;
        if (auto e = std::move(item).get(x)) return e;
        if (auto e = walk(x)) return e;
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::object: {
      od::object o;
      if (auto e = v.get_object().get(o)) return e;
      for (auto field : o) {
        od::field f;
        if (auto e = std::move(field).get(f)) return e;
        std::string_view key;
        if (auto e = f.unescaped_key().get(key)) return e;
        if (auto e = walk(f.value())) return e;
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::number: return v.get_number().error();
    case od::json_type::string: return v.get_string().error();
    case od::json_type::boolean: return v.get_bool().error();
    case od::json_type::null: {
      bool isNull = false;
      if (auto e = v.is_null().get(isNull)) return e;
      return isNull ? simdjson::SUCCESS : simdjson::INCORRECT_TYPE;
    }
  }
  return simdjson::INCORRECT_TYPE;
}

// True when `text` (readable up to `capacity` bytes from its start), a value sliced out of a
// larger document, is valid JSON throughout.
bool validJSON(std::string_view text, size_t capacity) {
  od::parser parser;
  od::document doc;
  if (parser.iterate(simdjson::padded_string_view(text.data(), text.size(), capacity)).get(doc)) {
    return false;
  }
  od::json_type type;
  if (doc.type().get(type)) return false;
  simdjson::error_code e = simdjson::SUCCESS;
  switch (type) {
    case od::json_type::array:
    case od::json_type::object: {
      od::value v;
      e = doc.get_value().get(v);
      if (!e) e = walk(v);
      break;
    }
    case od::json_type::number: e = doc.get_number().error(); break;
    case od::json_type::string: e = doc.get_string().error(); break;
    case od::json_type::boolean: e = doc.get_bool().error(); break;
    case od::json_type::null: {
      bool isNull = false;
      e = doc.is_null().get(isNull);
      if (!e && !isNull) e = simdjson::INCORRECT_TYPE;
      break;
    }
  }
  // A slice taken with raw_json ends at its closing bracket, and a root scalar is checked
  // to be the only token, so nothing can follow the value.
  return !e;
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' ||
                        s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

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
  const size_t size = body.size();
  body.reserve(size + simdjson::SIMDJSON_PADDING);
  std::string_view slice;
  bool found = false;
  {
    od::parser parser;
    od::document doc;
    if (parser.iterate(simdjson::padded_string_view(body.data(), size, body.capacity()))
            .get(doc)) {
      throw badBody();
    }
    od::object obj;
    if (doc.get_object().get(obj)) throw badBody();
    for (auto field : obj) {
      od::field f;
      if (std::move(field).get(f)) throw badBody();
      std::string_view key;
      if (f.unescaped_key().get(key)) throw badBody();
      if (key != "content") continue;
      od::value v = f.value();
      od::json_type type;
      if (v.type().get(type)) throw badContent();
      simdjson::error_code e = simdjson::SUCCESS;
      switch (type) {
        case od::json_type::object: {
          od::object o;
          e = v.get_object().get(o);
          if (!e) e = o.raw_json().get(slice);
          break;
        }
        case od::json_type::array: {
          od::array a;
          e = v.get_array().get(a);
          if (!e) e = a.raw_json().get(slice);
          break;
        }
        case od::json_type::null: throw badContent();
        default: slice = v.raw_json_token(); break;
      }
      if (e) throw badContent();
      slice = trimRight(slice);
      found = true;
      break;
    }
  }
  if (!found) throw badContent();
  const size_t start = static_cast<size_t>(slice.data() - body.data());
  if (!validJSON(slice, body.capacity() - start)) throw badContent();

  // The other members are small: decode them with the document replaced by null.
  std::string rest;
  rest.reserve(size - slice.size() + 4);
  rest.append(body, 0, start);
  rest += "null";
  rest.append(body, start + slice.size(), std::string::npos);
  nlohmann::json parsed = nlohmann::json::parse(rest, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) throw badBody();

  ContentRequest out;
  out.Record = WorkbookFromJSON(parsed);
  out.Content.assign(slice);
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
    row->Content = *workbook.Content;
    db::Save(h, *row);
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
