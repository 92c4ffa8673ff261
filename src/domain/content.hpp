// Workbook content and the edit lock: the content record, reading and saving the one
// content document of a workbook (stored and returned as the JSON text received), and the
// advisory lock held in the workbook row. Operations throw core::ApiError for a refusal and
// db::DbError for a database failure.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/entity.hpp"
#include "domain/scope.hpp"
#include "domain/workbooks.hpp"

namespace tessarine::domain::workbook {

// The content document of a workbook (table `workbook_content`): one row per workbook,
// overwritten by every save; its version counts the saves.
struct WorkbookContent : db::Entity {
  std::string WorkbookId;  // "workbookId"
  std::string Content;     // "content": JSON text exactly as received

  static const db::TableDef<WorkbookContent>& Table();
  static std::string_view TableName() { return "workbook_content"; }
};

// A content save request split without building a tree of the document: the text of its
// "content" member exactly as received (checked to be one valid JSON value) and the other
// members decoded as a Workbook.
struct ContentRequest {
  Workbook Record;      // every member but "content"
  std::string Content;  // the "content" member's JSON text
  // "baseVersion": the content version the client's document was based on (absent or null:
  // not given).
  std::optional<uint64_t> BaseVersion;
};

// Splits a save request body in one pass. On success `body` is consumed: its buffer becomes
// the returned Content (no copy of the document). Refuses with InvalidInput("body") when the
// body is not one valid JSON object, and InvalidInput("content") when the member is missing,
// null, not valid JSON or nested deeper than api::kMaxJSONDepth, and
// InvalidInput("baseVersion") when that member is not a whole number; `body` is then unchanged.
// Numbers are checked by their grammar only: the document is kept as text, whatever its
// numbers' size.
ContentRequest ParseContentRequest(std::string& body);

// AssertView; the workbook with its content and contentVersion (no role, no acl).
Workbook GetContent(const Scope& scope, std::string_view workbookId);

// In one transaction: AssertEdit for workbook.Id (so that a grant removed meanwhile is
// seen), then overwrites the content row of that workbook with *workbook.Content (the workbook row is not touched) and keeps the replaced
// document in the workbook's history (nothing when the two are the same bytes), pruned to
// the database's HistoryVersions. Refused, with nothing written:
//  - "wb_locked_by_another" (naming the holder) while another user holds the edit lock;
//  - "wb_content_conflict" (naming who saved last and when) when `baseVersion` is given and
//    is not the stored content version.
// Without `baseVersion` the last save wins. Returns `workbook` with contentVersion, the
// version written.
Workbook PostContent(const Scope& scope, Workbook workbook,
                     std::optional<uint64_t> baseVersion = std::nullopt);

// "workbook_not_found" for an unknown workbook; AssertEdit; then saves the document of
// history `version` as the workbook's content, as PostContent without a base version does
// (refused the same way while another user holds the lock; the replaced content is kept in
// the history). "wb_version_not_found" for a version the history does not hold. Returns the
// workbook (without content) with the new contentVersion.
Workbook RestoreVersion(const Scope& scope, std::string_view workbookId, uint64_t version);

// AssertEdit, then takes the lock for the caller when free ("wb_already_locked" when another
// user holds it; nothing written when the caller holds it). The test-and-set is one
// conditional update, so of racing lockers exactly one wins. Returns the workbook with its
// content and the holder.
Workbook LockWorkbook(const Scope& scope, std::string_view workbookId);

enum class UnlockMode {
  kOwn,    // only the holder's own lock is released ("wb_locked_by_another")
  kForce,  // a workbook admin may release another user's lock ("wb_locked_by_another.force")
};

// Releases the lock (no role check for the holder or a free workbook); returns the workbook
// row as read, with the lock released when it was.
Workbook UnlockWorkbook(const Scope& scope, std::string_view workbookId, UnlockMode mode);

}  // namespace tessarine::domain::workbook
