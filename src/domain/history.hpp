// The history of workbook content: every save keeps the document it replaces as a version
// of the workbook (table `workbook_history`: the document, who saved it, when, its size),
// up to the database's HistoryVersions per workbook, the oldest pruned in the save's own
// transaction. Versions are numbered by the content version the document had; a save of
// the very same bytes keeps nothing. Old documents are stored compressed, most of them as
// the difference from the document that replaced it (see history_codec.hpp).
//
// Operations throw core::ApiError for a refusal and db::DbError for a database failure.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "db/time.hpp"
#include "domain/content.hpp"
#include "domain/scope.hpp"
#include "domain/workbooks.hpp"

namespace tessarine::domain::workbook {

// One version as the history list shows it.
struct HistoryEntry {
  uint64_t Version = 0;     // "version": the content version the document had
  std::string SavedById;    // "savedBy": {"id": ..., "name": ...}
  std::string SavedByName;  //   the name is empty when the account is gone
  db::Time SavedAt = db::ZeroTime();  // "savedAt": when that document was saved
  uint64_t Bytes = 0;                 // "bytes": the document's size
  std::string Label;                  // "label", left out when empty
};

// The most characters a version's label holds.
inline constexpr size_t kHistoryLabelMax = 100;

nlohmann::ordered_json ToJSON(const HistoryEntry& e);

// ---- inside a save's transaction ----

// Keeps `replaced` (the content row as stored before the save, document included) as a
// version of its workbook, stored against `next`, the document replacing it, and prunes the
// workbook's history to the `keep` newest (at least 1). Made before the new document is
// written, stored after: a large document is packed on a thread of its own meanwhile, so
// that a save waits for the slower of the two rather than for both.
class ReplacedVersion {
 public:
  // Reads in `tx` whether the version is stored whole or as a delta and which versions fall
  // out, and starts packing it. `next` must stay unchanged until Store has returned or this
  // object is gone.
  ReplacedVersion(const TxScope& tx, WorkbookContent replaced, std::string_view next,
                  size_t keep);
  ReplacedVersion(const ReplacedVersion&) = delete;
  ReplacedVersion& operator=(const ReplacedVersion&) = delete;
  ~ReplacedVersion();  // waits for the packing when Store was not reached

  // Stores the version in `tx` once it is packed and prunes; throws what packing threw. When
  // one version falls out, its row is rewritten as the new one: a row and an index entry
  // changed instead of two of each.
  void Store(const TxScope& tx);

 private:
  WorkbookContent replaced_;
  bool whole_ = false;
  bool reuse_ = false;               // the one version falling out gives its row
  std::optional<int64_t> fallsOut_;  // the newest version falling out
  std::string packed_;              // packed here, for a small document
  std::future<std::string> later_;  // packed on its own thread, for a large one
};

// Deletes all but the `keep` newest versions of the workbook; labelled versions stay.
void PruneHistory(const TxScope& tx, std::string_view workbookId, size_t keep);

// Deletes every version of the workbook.
void DeleteHistory(const TxScope& tx, std::string_view workbookId);

// The document of `version`, rebuilt from the rows read inside `tx`. "wb_version_not_found"
// when the workbook's history has no such version; core::Error when its stored form is
// damaged.
std::string ReadVersion(const TxScope& tx, std::string_view workbookId, uint64_t version);

// ---- operations ----

// "workbook_not_found" unless the workbook exists (checked before any role, so that an
// unknown workbook is told apart from one the caller may not see).
void AssertWorkbookExists(const Scope& scope, std::string_view workbookId);

// The workbook must exist; AssertView. The versions, newest first.
std::vector<HistoryEntry> GetHistory(const Scope& scope, std::string_view workbookId);

// The workbook must exist; AssertView. The workbook with the document of `version` as its
// content and `version` as its contentVersion (as GetContent: no role, no acl).
Workbook GetHistoryVersion(const Scope& scope, std::string_view workbookId, uint64_t version);

// Gives `version` the label `label` (trimmed; empty takes the label off): a labelled version
// is never pruned. The workbook must exist; AssertEdit. Refused with InvalidInput("label")
// past kHistoryLabelMax characters or with a control character, "wb_version_not_found" when
// the history has no such version. Returns the version as the history lists it.
HistoryEntry LabelVersion(const Scope& scope, std::string_view workbookId, uint64_t version,
                          std::string_view label);

}  // namespace tessarine::domain::workbook
