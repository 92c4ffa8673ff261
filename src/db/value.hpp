// Values bound to statements (Value, Params, Secret) and the rows results are read from
// (Row over an engine's RowSource).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "db/time.hpp"

namespace tessarine::db {

// A parameter that the statement log writes as "***" in every mode (passwords, hashes).
struct Secret {
  std::string value;
};

// One bound value: NULL, integer, real or text. Booleans bind as 1/0, times as their
// database text form, an empty optional as NULL.
class Value {
 public:
  // std::string_view: text borrowed from the caller (see Borrow).
  using Storage = std::variant<std::monostate, int64_t, double, std::string, std::string_view>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::nullopt_t) {}
  Value(bool b) : v_(int64_t{b ? 1 : 0}) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Value(I i)
      : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Time t) : v_(FormatDbTime(t)), time_(true) {}
  Value(Secret s) : v_(std::move(s.value)), secret_(true) {}
  // Text that is not copied: it must outlive every statement run with this value. Records'
  // columns are bound so (a document of many megabytes is not copied to be written).
  enum class Log { kShown, kMasked };
  static Value Borrow(std::string_view text, Log log) {
    Value v;
    v.v_ = text;
    v.secret_ = log == Log::kMasked;
    return v;
  }
  // Binary data, bound as a BLOB (never as text, which an engine may check or convert); the
  // statement log writes its size only.
  static Value Bytes(std::string bytes) {
    Value v;
    v.v_ = std::move(bytes);
    v.blob_ = true;
    return v;
  }
  template <class T>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }

  const Storage& storage() const { return v_; }
  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool IsSecret() const { return secret_; }
  // A time, held in its database text form (engines without that form convert it).
  bool IsTime() const { return time_; }
  bool IsBlob() const { return blob_; }
  // The value as an SQL literal for the statement log ("'it''s'", "12", "NULL", "***").
  std::string ToLiteral() const;

 private:
  Storage v_;
  bool secret_ = false;
  bool time_ = false;
  bool blob_ = false;
};

using Params = std::vector<Value>;

namespace detail {
// What a Row reads: the current row of one engine's result. Columns count from 0.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual int Size() const = 0;
  virtual std::string_view Name(int i) const = 0;
  virtual bool IsNull(int i) const = 0;
  // True when the engine holds the value as text (a boolean then reads "true"/"1").
  virtual bool IsText(int i) const = 0;
  virtual int64_t Int(int i) const = 0;
  virtual double Real(int i) const = 0;
  // Times come back in the database text form whatever the engine ("2024-03-05 10:11:12.345+00:00").
  virtual std::string_view TextView(int i) const = 0;
};
}  // namespace detail

// One result row, valid only inside the callback that receives it.
class Row {
 public:
  explicit Row(const detail::RowSource& source) : src_(&source) {}
  int Size() const;
  std::string_view Name(int i) const;
  // The index of the column named `name`, or -1.
  int Index(std::string_view name) const;
  bool IsNull(int i) const;
  int64_t Int(int i) const;
  double Real(int i) const;
  bool Bool(int i) const;
  std::string Text(int i) const;
  std::string_view TextView(int i) const;  // valid until the next call on this row
  // The column read as a time; ZeroTime() for NULL; throws DbError when unreadable.
  Time TimeAt(int i) const;
  std::optional<std::string> OptText(int i) const;
  std::optional<Time> OptTime(int i) const;
  std::optional<bool> OptBool(int i) const;

 private:
  const detail::RowSource* src_;
};

}  // namespace tessarine::db
