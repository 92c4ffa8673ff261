// The head of every stored record (Entity), its hooks and JSON form, and the record helpers
// that insert, update, read and delete records. Each record declares its fields once (Field:
// column name, JSON name, member, flags); its table's columns (TableDef) derive from that
// declaration, as do its JSON forms and edits (db/record_fields.hpp), and the helpers run the
// hooks, stamps and versions in one place.
//
// Declaring a record:
//   struct Team : db::Entity {
//     std::string Name;
//     static const db::TableDef<Team>& Table();  // db::TableFromFields<Team>("team") in team.cpp
//   };
//   template <> struct db::RecordFields<Team> {  // outside the record's namespace
//     static constexpr auto kOwn = db::Fields(db::Field{"name", "name", &Team::Name});
//   };
// A record may hide BeforeSave/BeforeCreate; its own versions must call Entity's first.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/context.hpp"
#include "core/message.hpp"
#include "core/session_user.hpp"
#include "db/db.hpp"
#include "db/time.hpp"

namespace tessarine::db {

// A new identifier: a random (version 4) UUID without its hyphens, 32 lowercase hex digits.
std::string Eid();

// The shared refusal of stale input: type "e", code "version_mismatch".
const core::Message& VersionMismatch();

// What a hook sees of the statement about to run.
class Statement {
 public:
  enum class Kind { kInsert, kUpdate };
  Statement(Kind kind, const core::Context& ctx)
      : kind_(kind), ctx_(ctx), user_(core::SessionUserFromContext(ctx)) {}
  Kind kind() const { return kind_; }
  const core::Context& Context() const { return ctx_; }
  // The signed-in user of the statement's context, or nullptr.
  const core::SessionUser* User() const { return user_; }
  // Makes `column` part of the written values (the hook assigns the member itself): for an
  // update the column joins the SET list.
  void SetColumn(std::string_view column);
  const std::vector<std::string>& SetColumns() const { return set_; }

 private:
  Kind kind_;
  const core::Context& ctx_;
  const core::SessionUser* user_;
  std::vector<std::string> set_;
};

struct Entity {
  std::string Id;                    // "id": 32 hex digits, set by the insert
  uint64_t Version = 0;              // "version": 1 after the insert, +1 per update
  Time CreatedAt = ZeroTime();       // "createdDate"
  std::string CreatedById;           // "createdBy", omitted when empty
  Time UpdatedAt = ZeroTime();       // "updatedDate"
  std::string UpdatedById;           // "updatedBy", omitted when empty
  std::string SysAction;             // "sys_action": JSON only, never stored
  std::optional<uint64_t> SysIndex;  // "sys_index": JSON only, never stored

  // A copy of the head.
  Entity GetEntity() const { return *this; }
  // Throws core::ApiError(VersionMismatch()) unless `version` equals Version exactly.
  void ValidateVersion(uint64_t version) const;

  // Run before every insert and update: stamps the user as updater (when present) and
  // raises Version by one. Never fails.
  void BeforeSave(Statement& stmt);
  // Run before every insert, after BeforeSave: a fresh Id (replacing any) and the user as
  // creator (when present). Never fails.
  void BeforeCreate(Statement& stmt);
};

// The head's JSON members, in order: "id", "version", "createdDate", "createdBy",
// "updatedDate", "updatedBy", "sys_action", "sys_index" (the four last only when set).
void EntityToJSON(const Entity& e, nlohmann::ordered_json& out);
// Reads "id", "version", "sys_action" and "sys_index" where present (other head members are
// the server's). Throws core::ApiError(InvalidInput) when one has the wrong kind.
void EntityFromJSON(const nlohmann::json& in, Entity& e);

// ---- field declarations ----

// What a field is besides its names and member (bits of Field::Flags).
namespace field {
inline constexpr unsigned kSecret = 1;     // the statement log writes "***"; never in JSON
inline constexpr unsigned kReadOnly = 2;   // the server's: in answers, never read from a request
inline constexpr unsigned kOmitEmpty = 4;  // left out of JSON when empty (text, list, optional)
inline constexpr unsigned kEdited = 8;     // an update given a non-empty value changes it
inline constexpr unsigned kTrueAtInsert = 16;  // an absent optional flag is stored true
}  // namespace field

// One field of a record, declared once: its column (empty when not stored), its JSON name
// (empty when not in JSON), the member that holds it (of the record or one of its bases) and
// its flags. An absent optional without kOmitEmpty is written as null.
template <class C, class M>
struct Field {
  std::string_view Column;
  std::string_view Json;
  M C::*Member;
  unsigned Flags = 0;
  constexpr bool Has(unsigned flag) const { return (Flags & flag) != 0; }
};

template <class C, class M>
Field(std::string_view, std::string_view, M C::*) -> Field<C, M>;
template <class C, class M>
Field(std::string_view, std::string_view, M C::*, unsigned) -> Field<C, M>;

// A record's fields in their JSON order.
template <class... F>
constexpr std::tuple<F...> Fields(F... fields) {
  return std::tuple<F...>(fields...);
}

// Calls `each(field)` for every field of `fields`, in order (unrolled at compile time).
template <class FieldTuple, class Each>
constexpr void ForEachField(const FieldTuple& fields, Each&& each) {
  std::apply([&](const auto&... f) { (each(f), ...); }, fields);
}

// The record's own fields, after the entity head's: specialised next to each record as
//   template <> struct db::RecordFields<R> { static constexpr auto kOwn = db::Fields(...); };
template <class R>
struct RecordFields;

// The entity head's fields, first in every record's table and JSON form.
inline constexpr auto kEntityFields = Fields(
    Field{"id", "id", &Entity::Id}, Field{"version", "version", &Entity::Version},
    Field{"created_date", "createdDate", &Entity::CreatedAt, field::kReadOnly},
    Field{"created_by_id", "createdBy", &Entity::CreatedById, field::kReadOnly | field::kOmitEmpty},
    Field{"updated_date", "updatedDate", &Entity::UpdatedAt, field::kReadOnly},
    Field{"updated_by_id", "updatedBy", &Entity::UpdatedById, field::kReadOnly | field::kOmitEmpty},
    Field{"", "sys_action", &Entity::SysAction, field::kOmitEmpty},
    Field{"", "sys_index", &Entity::SysIndex, field::kOmitEmpty});

// ---- record declarations ----

enum class ColumnFlag {
  kPlain,
  kSecret,  // the statement log writes "***"
};

template <class T>
struct Column {
  std::string_view Name;
  std::function<Value(const T&)> Get;
  std::function<void(T&, const Row&, int)> Set;
  std::function<void(T&)> ApplyDefault;  // at insert, when the member is empty; may be empty
  ColumnFlag Flag = ColumnFlag::kPlain;
};

template <class T>
struct TableDef {
  std::string_view Name;
  std::vector<Column<T>> Columns;  // the entity columns first
  // SQL fragments of the table in one dialect, built by MakeTable for every dialect.
  struct Prepared {
    const Dialect* In = nullptr;
    std::string ColumnList;  // "`id`, `version`, ..."
    std::string InsertSQL;   // "INSERT INTO `t` (...) VALUES (?, ...)"
    std::string SelectSQL;   // "SELECT ... FROM `t` "
    std::string GetSQL;      // SelectSQL + "WHERE `id` = ? LIMIT 1"
  };
  std::vector<Prepared> SQL;  // one per entry of Dialects()
  // The fragments in `dialect` (one of Dialects()).
  const Prepared& In(const Dialect& dialect) const {
    for (const auto& p : SQL) {
      if (p.In == &dialect) return p;
    }
    throw DbError(DbError::Kind::kOther, 0, "no SQL of table " + std::string(Name) + " for " +
                                                std::string(dialect.Name));
  }
  int Index(std::string_view column) const {
    for (size_t i = 0; i < Columns.size(); ++i) {
      if (Columns[i].Name == column) return static_cast<int>(i);
    }
    return -1;
  }
};

namespace detail {
template <class M>
void readColumn(const Row& r, int i, M& out);
inline void readColumn(const Row& r, int i, std::string& out) { out = r.Text(i); }
inline void readColumn(const Row& r, int i, int64_t& out) { out = r.Int(i); }
inline void readColumn(const Row& r, int i, uint64_t& out) {
  out = static_cast<uint64_t>(r.Int(i));
}
inline void readColumn(const Row& r, int i, int& out) { out = static_cast<int>(r.Int(i)); }
inline void readColumn(const Row& r, int i, bool& out) { out = r.Bool(i); }
inline void readColumn(const Row& r, int i, double& out) { out = r.Real(i); }
inline void readColumn(const Row& r, int i, Time& out) { out = r.TimeAt(i); }
template <class M>
void readColumn(const Row& r, int i, std::optional<M>& out) {
  if (r.IsNull(i)) {
    out.reset();
  } else {
    M v{};
    readColumn(r, i, v);
    out = std::move(v);
  }
}
}  // namespace detail

// `name` as a backquoted SQL identifier (a backquote inside doubled), for table and column
// names that come from declarations or from the database's own catalogue: the quoting of the
// house form all statements are written in (Handle rewrites it for a dialect that reads
// another, see Dialect::Adapt). SQL prepared for one dialect quotes with its Quote.
std::string QuoteName(std::string_view name);

// A column stored in `member` (a member of T or of one of its bases).
template <class T, class M, class C>
Column<T> Col(std::string_view name, M C::*member, ColumnFlag flag = ColumnFlag::kPlain) {
  Column<T> c;
  c.Name = name;
  c.Flag = flag;
  // Text columns are bound without a copy: the record outlives the statement (Insert,
  // Save and Update run it while they hold the record).
  c.Get = [member, flag](const T& r) -> Value {
    const auto log = flag == ColumnFlag::kSecret ? Value::Log::kMasked : Value::Log::kShown;
    const auto& v = r.*member;
    if constexpr (std::is_same_v<M, std::string>) {
      return Value::Borrow(v, log);
    } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
      return v ? Value::Borrow(*v, log) : Value();
    } else {
      return Value(v);
    }
  };
  c.Set = [member](T& r, const Row& row, int i) { detail::readColumn(row, i, r.*member); };
  return c;
}

// A column of an optional member that takes `def` at insert when empty (the table's default).
template <class T, class M, class C>
Column<T> ColDefault(std::string_view name, std::optional<M> C::*member, M def) {
  Column<T> c = Col<T>(name, member);
  c.ApplyDefault = [member, def](T& r) {
    if (!(r.*member)) r.*member = def;
  };
  return c;
}

namespace detail {
template <class M>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {};
}  // namespace detail

// The columns of the stored fields of `fields`, in order (a list of records is never stored).
template <class T, class FieldTuple>
std::vector<Column<T>> FieldColumns(const FieldTuple& fields) {
  std::vector<Column<T>> out;
  ForEachField(fields, [&](const auto& f) {
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*(f.Member))>;
    if constexpr (!detail::IsVector<M>::value) {
      if (f.Column.empty()) return;
      if constexpr (std::is_same_v<M, std::optional<bool>>) {
        if (f.Has(field::kTrueAtInsert)) {
          out.push_back(ColDefault<T>(f.Column, f.Member, true));
          return;
        }
      }
      out.push_back(Col<T>(f.Column, f.Member,
                           f.Has(field::kSecret) ? ColumnFlag::kSecret : ColumnFlag::kPlain));
    }
  });
  return out;
}

// The table `name` with the entity columns followed by `own`.
template <class T>
TableDef<T> MakeTable(std::string_view name, std::vector<Column<T>> own) {
  TableDef<T> t;
  t.Name = name;
  t.Columns = FieldColumns<T>(kEntityFields);
  for (auto& c : own) t.Columns.push_back(std::move(c));
  for (const Dialect* d : Dialects()) {
    typename TableDef<T>::Prepared p;
    p.In = d;
    for (size_t i = 0; i < t.Columns.size(); ++i) {
      if (i > 0) p.ColumnList += ", ";
      p.ColumnList += d->Quote(t.Columns[i].Name);
    }
    const std::string table = d->Quote(name);
    p.InsertSQL = "INSERT INTO " + table + " (" + p.ColumnList + ") VALUES (" +
                  d->Parameters(t.Columns.size()) + ")";
    p.SelectSQL = "SELECT " + p.ColumnList + " FROM " + table + " ";
    p.GetSQL = p.SelectSQL + "WHERE " + d->Quote("id") + " = " + d->Parameter(1) + " LIMIT 1";
    t.SQL.push_back(std::move(p));
  }
  return t;
}

// The table `name` of the record T from its declared fields (RecordFields<T>::kOwn).
template <class T>
TableDef<T> TableFromFields(std::string_view name) {
  return MakeTable<T>(name, FieldColumns<T>(RecordFields<T>::kOwn));
}

// A record type: derives from Entity and declares `static const TableDef<T>& Table()`.
template <class T>
concept Record = std::derived_from<T, Entity> && requires {
  { T::Table() } -> std::same_as<const TableDef<T>&>;
};

// ---- record helpers ----

// Some of a record's declared columns (positions in T's table, in table order): the columns
// a query selects for it. Kept for the life of the program (see Scan in db/named_row.hpp).
template <class T>
struct ColumnSet {
  using Record = T;
  std::vector<int> Positions;
  std::vector<std::string_view> Names;  // of the columns at Positions
};

namespace detail {
template <class T>
ColumnSet<T> named(ColumnSet<T> set) {
  for (int i : set.Positions) set.Names.push_back(T::Table().Columns[i].Name);
  return set;
}
}  // namespace detail

// Every column of T's table.
template <Record T>
ColumnSet<T> AllColumns() {
  ColumnSet<T> set;
  for (size_t i = 0; i < T::Table().Columns.size(); ++i)
    set.Positions.push_back(static_cast<int>(i));
  return detail::named(std::move(set));
}

// The columns of T's table but `leftOut`; throws DbError for a name T does not declare.
template <Record T>
ColumnSet<T> ColumnsBut(std::initializer_list<std::string_view> leftOut) {
  ColumnSet<T> set;
  for (auto name : leftOut) {
    if (T::Table().Index(name) < 0) {
      throw DbError(DbError::Kind::kOther, 0, "unknown column " + std::string(name));
    }
  }
  for (size_t i = 0; i < T::Table().Columns.size(); ++i) {
    bool out = false;
    for (auto name : leftOut) out = out || T::Table().Columns[i].Name == name;
    if (!out) set.Positions.push_back(static_cast<int>(i));
  }
  return detail::named(std::move(set));
}

// The columns `names` of T's table, in table order; throws DbError for a name T does not
// declare.
template <Record T>
ColumnSet<T> OnlyColumns(std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    if (T::Table().Index(name) < 0) {
      throw DbError(DbError::Kind::kOther, 0, "unknown column " + std::string(name));
    }
  }
  ColumnSet<T> set;
  for (size_t i = 0; i < T::Table().Columns.size(); ++i) {
    bool in = false;
    for (auto name : names) in = in || T::Table().Columns[i].Name == name;
    if (in) set.Positions.push_back(static_cast<int>(i));
  }
  return detail::named(std::move(set));
}

// "`alias`.`c1`, `alias`.`c2`, ...": the columns of `set` for a query, in table order.
template <Record T>
std::string SelectColumns(const ColumnSet<T>& set, std::string_view alias) {
  std::string out;
  for (int i : set.Positions) {
    if (!out.empty()) out += ", ";
    out += QuoteName(alias) + "." + QuoteName(T::Table().Columns[i].Name);
  }
  return out;
}

// Fills `rec` from the row's columns first..first+n (table order); returns the next index.
template <Record T>
int Scan(const Row& row, T& rec, int first = 0) {
  for (const auto& c : T::Table().Columns) c.Set(rec, row, first++);
  return first;
}

namespace detail {

template <Record T>
void prepareInsert(const Handle& h, T& rec, Time now) {
  Statement stmt(Statement::Kind::kInsert, h.Context());
  rec.BeforeSave(stmt);
  rec.BeforeCreate(stmt);
  if (IsZero(rec.CreatedAt)) rec.CreatedAt = now;
  if (IsZero(rec.UpdatedAt)) rec.UpdatedAt = now;
  for (const auto& c : T::Table().Columns) {
    if (c.ApplyDefault) c.ApplyDefault(rec);
  }
}

// Updates `columns` of `rec` (all but the creation columns when empty) plus the columns the
// hooks set and updated_date; `version` adds the condition "version = ?".
template <Record T>
int64_t update(const Handle& h, T& rec, std::span<const std::string_view> columns,
               std::optional<uint64_t> version, const std::source_location& where) {
  const auto& table = T::Table();
  Statement stmt(Statement::Kind::kUpdate, h.Context());
  rec.BeforeSave(stmt);
  rec.UpdatedAt = Now();
  std::vector<int> set;
  auto add = [&](std::string_view name) {
    int i = table.Index(name);
    if (i < 0) throw DbError(DbError::Kind::kOther, 0, "unknown column " + std::string(name));
    for (int s : set) {
      if (s == i) return;
    }
    set.push_back(i);
  };
  if (columns.empty()) {
    for (const auto& c : table.Columns) {
      if (c.Name != "id" && c.Name != "created_date" && c.Name != "created_by_id") add(c.Name);
    }
  } else {
    for (auto c : columns) add(c);
    for (const auto& c : stmt.SetColumns()) add(c);
    add("updated_date");
  }
  const Dialect& d = h.database().Dialect();
  std::string sql = "UPDATE " + d.Quote(table.Name) + " SET ";
  Params params;
  params.reserve(set.size() + 2);
  for (size_t k = 0; k < set.size(); ++k) {
    if (k > 0) sql += ", ";
    sql += d.Quote(table.Columns[set[k]].Name) + " = " + d.Parameter(params.size() + 1);
    params.push_back(table.Columns[set[k]].Get(rec));
  }
  sql += " WHERE " + d.Quote("id") + " = " + d.Parameter(params.size() + 1);
  params.emplace_back(rec.Id);
  if (version) {
    sql += " AND version = " + d.Parameter(params.size() + 1);
    params.emplace_back(*version);
  }
  return h.Exec(sql, params, where);
}

}  // namespace detail

// Inserts `rec`: runs BeforeSave then BeforeCreate (new Id, Version 1, creator/updater from
// the context's user), fills created_date/updated_date from Now() where zero and empty
// defaulted columns. Throws DbError (IsDuplicateKey for a unique index or key).
template <Record T>
void Insert(const Handle& h, T& rec, std::source_location where = std::source_location::current()) {
  detail::prepareInsert(h, rec, Now());
  Params params;
  params.reserve(T::Table().Columns.size());
  for (const auto& c : T::Table().Columns) params.push_back(c.Get(rec));
  h.Exec(T::Table().In(h.database().Dialect()).InsertSQL, params, where);
}

// Inserts all of `recs` in one statement (nothing for an empty span), each prepared as by
// Insert. Throws DbError; then no row of the batch is stored.
template <Record T>
void InsertAll(const Handle& h, std::span<T> recs,
               std::source_location where = std::source_location::current()) {
  if (recs.empty()) return;
  const auto& table = T::Table();
  const Dialect& d = h.database().Dialect();
  Time now = Now();
  std::string sql =
      "INSERT INTO " + d.Quote(table.Name) + " (" + table.In(d).ColumnList + ") VALUES ";
  Params params;
  params.reserve(recs.size() * table.Columns.size());
  for (size_t r = 0; r < recs.size(); ++r) {
    detail::prepareInsert(h, recs[r], now);
    if (r > 0) sql += ", ";
    sql += "(" + d.Parameters(table.Columns.size(), params.size() + 1) + ")";
    for (const auto& c : table.Columns) params.push_back(c.Get(recs[r]));
  }
  h.Exec(sql, params, where);
}

// Writes every column of `rec` except the creation ones, by id; runs BeforeSave and sets
// updated_date. Returns the rows changed (0 when no row has that id).
template <Record T>
int64_t Save(const Handle& h, T& rec,
             std::source_location where = std::source_location::current()) {
  return detail::update(h, rec, {}, std::nullopt, where);
}

// Writes `columns` of `rec` (plus version, updated_date and, with a user, updated_by_id) by
// id. Returns the rows changed.
template <Record T>
int64_t Update(const Handle& h, T& rec, std::initializer_list<std::string_view> columns,
               std::source_location where = std::source_location::current()) {
  return detail::update(h, rec, std::span(columns.begin(), columns.size()), std::nullopt, where);
}

// An update of one record guarded by the version it was read at (see VersionedUpdate).
template <Record T>
class Versioned {
 public:
  Versioned(Handle h, T& rec) : h_(std::move(h)), rec_(rec), version_(rec.GetEntity().Version) {}
  // As db::Update/db::Save with the condition "version = ?" on the version read; returns 0
  // (and changes nothing) when another writer raised the version meanwhile. The record in
  // memory takes the new version either way.
  int64_t Update(std::initializer_list<std::string_view> columns,
                 std::source_location where = std::source_location::current()) {
    return detail::update(h_, rec_, std::span(columns.begin(), columns.size()), version_, where);
  }
  int64_t Save(std::source_location where = std::source_location::current()) {
    return detail::update(h_, rec_, {}, version_, where);
  }

 private:
  Handle h_;
  T& rec_;
  uint64_t version_;
};

// `h` prepared for an update of `rec` guarded by rec's current version:
//   db::VersionedUpdate(h, team).Update({"name", "description"});
template <Record T>
Versioned<T> VersionedUpdate(const Handle& h, T& rec) {
  return Versioned<T>(h, rec);
}

// The records selected by `tail` (SQL after "FROM `table` ", e.g. "WHERE email = ?").
template <Record T>
std::vector<T> Find(const Handle& h, std::string_view tail = {}, const Params& params = {},
                    std::source_location where = std::source_location::current()) {
  std::vector<T> out;
  std::string sql = T::Table().In(h.database().Dialect()).SelectSQL;
  sql += tail;
  h.Query(
      sql, params,
      [&](const Row& row) {
        T rec{};
        Scan(row, rec);
        out.push_back(std::move(rec));
      },
      where);
  return out;
}

// The first record selected by `tail` (" LIMIT 1" is appended), or nullopt.
template <Record T>
std::optional<T> First(const Handle& h, std::string_view tail, const Params& params = {},
                       std::source_location where = std::source_location::current()) {
  std::optional<T> out;
  std::string sql = T::Table().In(h.database().Dialect()).SelectSQL;
  sql += tail;
  sql += " LIMIT 1";
  h.Query(
      sql, params,
      [&](const Row& row) {
        T rec{};
        Scan(row, rec);
        out = std::move(rec);
      },
      where);
  return out;
}

// The record with `id`; throws DbError::NotFound() when there is none.
template <Record T>
T Get(const Handle& h, std::string_view id,
      std::source_location where = std::source_location::current()) {
  std::optional<T> rec;
  h.Query(
      T::Table().In(h.database().Dialect()).GetSQL, {std::string(id)},
      [&](const Row& row) {
        rec.emplace();
        Scan(row, *rec);
      },
      where);
  if (!rec) throw DbError::NotFound();
  return std::move(*rec);
}

// Deletes the rows selected by `tail` ("WHERE ..."); returns the rows deleted.
template <Record T>
int64_t Delete(const Handle& h, std::string_view tail, const Params& params = {},
               std::source_location where = std::source_location::current()) {
  std::string sql = "DELETE FROM " + h.database().Dialect().Quote(T::Table().Name) + " ";
  sql += tail;
  return h.Exec(sql, params, where);
}

}  // namespace tessarine::db
