// Versions of replaced workbook content: kept by saves, listed, rebuilt and pruned.
//
// Each version is stored as a delta from the next newer document (the next version, or the
// current content for the newest), except that every kWholeEvery-th is stored whole. A
// stored version never changes: the document a delta refers to is itself kept unchanged
// until it is replaced and becomes the next version, and pruning removes the oldest
// versions only, which nothing refers to. Rebuilding a version reads at most kWholeEvery
// rows.
#include "domain/history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>

#include "core/message.hpp"
#include "db/named_row.hpp"
#include "domain/access.hpp"
#include "domain/fields.hpp"
#include "domain/history_codec.hpp"
#include "domain/audit.hpp"

namespace tessarine::domain::workbook {

namespace {

// Bounds the deltas applied to rebuild one version, and costs one whole (compressed)
// document per this many saves.
constexpr size_t kWholeEvery = 16;

// Below this a document is packed at once: a thread of its own would cost more than it saves.
constexpr size_t kPackAsideFrom = size_t{256} << 10;

core::Message versionNotFound(uint64_t version) {
  return core::Refuse(core::Refusal::kVersionNotFound, std::to_string(version));
}

struct StoredHead {
  uint64_t Version = 0;
  std::string Encoding;
  uint64_t Bytes = 0;
};

}  // namespace

nlohmann::ordered_json ToJSON(const HistoryEntry& e) {
  nlohmann::ordered_json j;
  j["version"] = e.Version;
  j["savedBy"] = {{"id", e.SavedById}, {"name", e.SavedByName}};
  j["savedAt"] = db::FormatJSONTime(e.SavedAt);
  j["bytes"] = e.Bytes;
  if (!e.Label.empty()) j["label"] = e.Label;
  return j;
}

ReplacedVersion::ReplacedVersion(const TxScope& tx, WorkbookContent replaced,
                                 std::string_view next, size_t keep)
    : replaced_(std::move(replaced)) {
  // One read for what the version's form and the pruning need: the newest kWholeEvery - 1
  // versions, which a new delta would chain onto, and the versions beyond the keep - 1
  // newest, which fall out once this one is in. Rows are sorted here: a union's order is
  // the engine's.
  std::vector<std::pair<int64_t, bool>> newest;  // version, whole
  std::vector<std::pair<int64_t, bool>> out;     // version, labelled
  db::QueryNamed(tx.DB(), tx.SQL().HistoryHeads,
                 {replaced_.WorkbookId, static_cast<int64_t>(kWholeEvery - 1),
                  replaced_.WorkbookId, static_cast<int64_t>(keep - 1)},
                 [&](const db::NamedRow& row) {
                   const int64_t version = row.Int("version");
                   if (row.Int("part") == 0) {
                     newest.emplace_back(version, row.TextView("encoding") == history::kWhole);
                   } else {
                     out.emplace_back(version, row.OptText("label").has_value());
                   }
                 });
  std::sort(newest.begin(), newest.end(), std::greater<>());
  std::sort(out.begin(), out.end(), std::greater<>());
  // Whole when the newest kWholeEvery - 1 versions are all deltas.
  size_t deltasInARow = 0;
  while (deltasInARow < newest.size() && !newest[deltasInARow].second) ++deltasInARow;
  whole_ = deltasInARow == kWholeEvery - 1;
  if (!out.empty()) fallsOut_ = out.front().first;
  // One version falls out: its row becomes the new one's, unless a label keeps it (a
  // labelled version is never pruned; DeleteHistoryUpTo passes it over too).
  reuse_ = out.size() == 1 && !out.front().second;
  // The document is the member's own buffer, which a move of this object would not move.
  std::string_view doc = replaced_.Content;
  auto pack = [doc, next, whole = whole_] {
    return whole ? history::PackWhole(doc) : history::PackDelta(doc, next);
  };
  if (doc.size() >= kPackAsideFrom) {
    try {
      later_ = std::async(std::launch::async, pack);
      return;
    } catch (const std::system_error&) {
      // No thread to be had: packed here instead.
    }
  }
  packed_ = pack();
}

ReplacedVersion::~ReplacedVersion() {
  // The packing reads the documents: it must end before they can go.
  if (later_.valid()) later_.wait();
}

void ReplacedVersion::Store(const TxScope& tx) {
  if (later_.valid()) packed_ = later_.get();
  const auto encoding = whole_ ? history::kWhole : history::kDelta;
  const auto bytes = static_cast<int64_t>(replaced_.Content.size());
  if (reuse_) {
    tx.DB().Exec(tx.SQL().ReuseHistory,
                 {replaced_.Version, replaced_.UpdatedById, replaced_.UpdatedAt, bytes, encoding,
                  db::Value::Bytes(std::move(packed_)), replaced_.WorkbookId, *fallsOut_});
    return;
  }
  if (fallsOut_) tx.DB().Exec(tx.SQL().DeleteHistoryUpTo, {replaced_.WorkbookId, *fallsOut_});
  tx.DB().Exec(tx.SQL().InsertHistory,
               {replaced_.WorkbookId, replaced_.Version, replaced_.UpdatedById,
                replaced_.UpdatedAt, bytes, encoding, db::Value::Bytes(std::move(packed_))});
}

void PruneHistory(const TxScope& tx, std::string_view workbookId, size_t keep) {
  std::optional<int64_t> beyond;
  db::QueryNamed(tx.DB(), tx.SQL().HistoryBeyond, {workbookId, static_cast<int64_t>(keep)},
                 [&](const db::NamedRow& row) { beyond = row.Int("version"); });
  if (beyond) tx.DB().Exec(tx.SQL().DeleteHistoryUpTo, {workbookId, *beyond});
}

void DeleteHistory(const TxScope& tx, std::string_view workbookId) {
  tx.DB().Exec(tx.SQL().DeleteHistory, {workbookId});
}

namespace {

// What rebuilding one version takes: its stored row and those of the newer versions up to
// the first stored whole, and, when there is none, the current document.
struct StoredChain {
  std::vector<StoredHead> heads;  // oldest first
  std::vector<std::string> data;  // beside heads
  std::string current;            // when no head is whole
};

StoredChain readChain(const TxScope& tx, std::string_view workbookId, uint64_t version) {
  StoredChain chain;
  bool wholeFound = false;
  db::QueryNamed(tx.DB(), tx.SQL().HistoryFrom, {workbookId, version},
                 [&](const db::NamedRow& row) {
                   if (wholeFound) return;
                   StoredHead& h = chain.heads.emplace_back();
                   h.Version = static_cast<uint64_t>(row.Int("version"));
                   h.Encoding = row.Text("encoding");
                   h.Bytes = static_cast<uint64_t>(row.Int("bytes"));
                   wholeFound = h.Encoding == history::kWhole;
                 });
  if (chain.heads.empty() || chain.heads.front().Version != version) {
    throw core::ApiError(versionNotFound(version));
  }
  chain.data.reserve(chain.heads.size());
  db::QueryNamed(tx.DB(), tx.SQL().HistoryData,
                 {workbookId, chain.heads.front().Version, chain.heads.back().Version},
                 [&](const db::NamedRow& row) { chain.data.push_back(row.Text("data")); });
  if (!wholeFound) {
    db::QueryNamed(tx.DB(), tx.SQL().ContentRow, {workbookId},
                   [&](const db::NamedRow& row) { chain.current = row.Text("content"); });
  }
  return chain;
}

std::string rebuild(StoredChain chain, std::string_view workbookId) {
  if (chain.data.size() != chain.heads.size()) {
    throw core::Error(fmt::format("version {} of workbook {} cannot be read",
                                  chain.heads.front().Version, workbookId));
  }
  std::string doc = std::move(chain.current);
  // Newest first: each step rebuilds a document from the one that replaced it.
  for (size_t i = chain.heads.size(); i-- > 0;) {
    const StoredHead& h = chain.heads[i];
    auto rebuilt = history::Unpack(h.Encoding, chain.data[i], doc, h.Bytes);
    if (!rebuilt) {
      throw core::Error(fmt::format("version {} of workbook {} is damaged in the history",
                                    h.Version, workbookId));
    }
    doc = std::move(*rebuilt);
  }
  return doc;
}

}  // namespace

std::string ReadVersion(const TxScope& tx, std::string_view workbookId, uint64_t version) {
  return rebuild(readChain(tx, workbookId, version), workbookId);
}

void AssertWorkbookExists(const Scope& scope, std::string_view workbookId) {
  if (db::QueryNamed(scope.DB(), scope.SQL().WorkbookExists, {workbookId},
                     [](const db::NamedRow&) {}) == 0) {
    throw core::ApiError(core::Refusal::kWorkbookNotFound);
  }
}

std::vector<HistoryEntry> GetHistory(const Scope& scope, std::string_view workbookId) {
  AssertWorkbookExists(scope, workbookId);
  AssertView(scope, workbookId);
  std::vector<HistoryEntry> out;
  db::QueryNamed(scope.DB(), scope.SQL().HistoryList, {workbookId}, [&](const db::NamedRow& row) {
    HistoryEntry& e = out.emplace_back();
    e.Version = static_cast<uint64_t>(row.Int("version"));
    e.SavedById = row.Text("saved_by_id");
    e.SavedByName = row.OptText("saved_by_name").value_or("");
    e.SavedAt = row.TimeAt("saved_date");
    e.Bytes = static_cast<uint64_t>(row.Int("bytes"));
    e.Label = row.OptText("label").value_or("");
  });
  return out;
}

HistoryEntry LabelVersion(const Scope& scope, std::string_view workbookId, uint64_t version,
                          std::string_view label) {
  AssertWorkbookExists(scope, workbookId);
  AssertEdit(scope, workbookId);
  const std::string text = TrimmedText(label, kHistoryLabelMax, "label");
  if (HasControlChar(text)) throw core::ApiError(core::InvalidInput("label"));
  Transact(scope, [&](const TxScope& tx) {
    // The workbook row first, as saves read it: a save meanwhile would change the document
    // the version is rebuilt from.
    std::string name;
    db::QueryNamed(tx.DB(), tx.SQL().WorkbookLock, {workbookId},
                   [&](const db::NamedRow& row) { name = row.Text("name"); });
    // Rebuilt (and so found) before it is written whole.
    std::string doc = ReadVersion(tx, workbookId, version);
    if (text.empty()) {
      tx.DB().Exec(tx.SQL().UnlabelHistory, {workbookId, version});
    } else {
      tx.DB().Exec(
          tx.SQL().LabelHistoryWhole,
          {text, history::kWhole, db::Value::Bytes(history::PackWhole(doc)), workbookId, version});
    }
    audit::Record(tx, {.Action = "history.labelled",
                       .Target = audit::WorkbookObject(workbookId, name),
                       .Detail = {{"version", version}, {"label", text}}});
  });
  for (HistoryEntry& e : GetHistory(scope, workbookId)) {
    if (e.Version == version) return std::move(e);
  }
  throw core::ApiError(versionNotFound(version));
}

Workbook GetHistoryVersion(const Scope& scope, std::string_view workbookId, uint64_t version) {
  AssertWorkbookExists(scope, workbookId);
  AssertView(scope, workbookId);
  // The rows are read in one transaction that starts at the workbook row, as saves do (a
  // save between the reads would change the document the newest versions refer to); the
  // document is rebuilt after it, so that saves do not wait for that.
  StoredChain chain;
  Workbook w = Transact(scope, [&](const TxScope& tx) {
    Workbook read = db::Get<Workbook>(tx.DB(), workbookId);
    chain = readChain(tx, workbookId, version);
    return read;
  });
  w.Content = rebuild(std::move(chain), workbookId);
  w.ContentVersion = version;
  return w;
}

}  // namespace tessarine::domain::workbook
