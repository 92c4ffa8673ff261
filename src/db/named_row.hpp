// Result rows read by column name, and records filled from them through their declared
// columns, so that no caller depends on the position of a column in a statement; a declared
// column the result lacks is an error. Built on Row's Size, Name and typed readers only: it
// serves the rows of every database engine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.hpp"
#include "db/entity.hpp"

namespace tessarine::db {

// The positions of the columns of one result, looked up by name at its first row and kept
// for the rest (every row of a result has the same columns). One per query; not shared
// between threads. Built on Row's Size and Name only, so it serves every engine's rows.
class ColumnNames {
 public:
  // The position of the column `name`, or -1 when the result has none.
  int Find(const Row& row, std::string_view name) {
    // Names are the same literal at every row of a call site: the pointer test settles
    // every row after the first.
    for (const auto& [known, i] : known_) {
      if (known.data() == name.data() && known.size() == name.size()) return i;
    }
    for (const auto& [known, i] : known_) {
      if (known == name) {
        // Another pointer to a known name: kept too, up to a bound (names that are not
        // literals would otherwise add one entry per row).
        if (known_.size() < kMaxKnown) known_.emplace_back(name, i);
        return i;
      }
    }
    int i = row.Index(name);
    known_.emplace_back(name, i);
    return i;
  }
  // As Find; throws DbError when the result has no such column.
  int At(const Row& row, std::string_view name) {
    int i = Find(row, name);
    if (i < 0) {
      throw DbError(DbError::Kind::kOther, 0, "no column " + std::string(name) + " in the result");
    }
    return i;
  }
  // The positions in the result of the columns named `names`, looked up once per result for
  // the column set `key` (see Scan below). Throws DbError ("no column <name> in the result")
  // when the result lacks one of them.
  const std::vector<int>& Positions(const Row& row, const void* key,
                                    const std::vector<std::string_view>& names) {
    if (positionsKey_ != key) {
      positions_.clear();
      positionsKey_ = nullptr;
      for (auto name : names) positions_.push_back(At(row, name));
      positionsKey_ = key;
    }
    return positions_;
  }

 private:
  static constexpr size_t kMaxKnown = 64;
  std::vector<std::pair<std::string_view, int>> known_;  // names must outlive the query
  const void* positionsKey_ = nullptr;
  std::vector<int> positions_;
};

// One result row read by column name. The names are looked up through `names` (one per
// query) and must outlive it: pass literals. Each accessor throws DbError when the result
// has no such column.
class NamedRow {
 public:
  NamedRow(const Row& row, ColumnNames& names) : row_(row), names_(names) {}
  const Row& row() const { return row_; }
  ColumnNames& names() const { return names_; }
  bool Has(std::string_view name) const { return names_.Find(row_, name) >= 0; }
  bool IsNull(std::string_view name) const { return row_.IsNull(at(name)); }
  int64_t Int(std::string_view name) const { return row_.Int(at(name)); }
  bool Bool(std::string_view name) const { return row_.Bool(at(name)); }
  std::string Text(std::string_view name) const { return row_.Text(at(name)); }
  std::string_view TextView(std::string_view name) const { return row_.TextView(at(name)); }
  Time TimeAt(std::string_view name) const { return row_.TimeAt(at(name)); }
  std::optional<std::string> OptText(std::string_view name) const { return row_.OptText(at(name)); }
  std::optional<Time> OptTime(std::string_view name) const { return row_.OptTime(at(name)); }
  std::optional<bool> OptBool(std::string_view name) const { return row_.OptBool(at(name)); }

 private:
  int at(std::string_view name) const { return names_.At(row_, name); }
  const Row& row_;
  ColumnNames& names_;
};

// Handle::Query with rows read by column name (see NamedRow).
inline int64_t QueryNamed(const Handle& h, std::string_view sql, const Params& params,
                          const std::function<void(const NamedRow&)>& each,
                          std::source_location where = std::source_location::current()) {
  ColumnNames names;
  return h.Query(
      sql, params, [&](const Row& row) { each(NamedRow(row, names)); }, where);
}

// Fills the members of `rec` stored in the columns of `set` (one of T's column sets, kept
// for the life of the program), found by name in the row's result. Throws DbError ("no
// column <name> in the result") when the result lacks one of them; members outside the set
// keep their values. The positions are looked up at the result's first row and kept in
// row.names().
template <Record T>
void Scan(const NamedRow& row, T& rec, const ColumnSet<T>& set) {
  const auto& table = T::Table();
  const auto& at = row.names().Positions(row.row(), &set, set.Names);
  for (size_t k = 0; k < at.size(); ++k) table.Columns[set.Positions[k]].Set(rec, row.row(), at[k]);
}

// As Scan with every column of T's table.
template <Record T>
void Scan(const NamedRow& row, T& rec) {
  static const ColumnSet<T> all = AllColumns<T>();
  Scan(row, rec, all);
}

}  // namespace tessarine::db
