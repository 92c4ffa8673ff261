// Bound values as literals for the statement log, and the typed reads of a result row.
#include "db/value.hpp"

#include <fmt/format.h>

#include "db/error.hpp"

namespace tessarine::db {

// Renders a bound value as text for the statement log and converts a result row's columns to C++
// types. The row readers keep no data of their own: each call goes to the engine's source behind
// src_, with the time and boolean conversions added on top. The Opt readers test for NULL first
// and then reuse the plain ones.
std::string Value::ToLiteral() const {
  if (secret_) return "***";
  // Binary data sits in the same std::string alternative as text, so this test must come before
  // the visit, which would print the bytes as a quoted string.
  if (blob_) return fmt::format("<{} bytes>", std::get<std::string>(v_).size());
  struct Visit {
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(const std::string& s) const { return (*this)(std::string_view(s)); }
    std::string operator()(std::string_view s) const {
      std::string out = "'";
      for (char c : s) {
        // A quote is doubled so that it doesn't end the literal: it's becomes 'it''s'.
        if (c == '\'') out += '\'';
        out += c;
      }
      out += '\'';
      return out;
    }
  };
  return std::visit(Visit{}, v_);
}

// ---- rows ----

int Row::Size() const { return src_->Size(); }
std::string_view Row::Name(int i) const { return src_->Name(i); }
// Compares names exactly, case included; with duplicate column names the lowest index wins.
int Row::Index(std::string_view name) const {
  for (int i = 0, n = Size(); i < n; ++i) {
    if (Name(i) == name) return i;
  }
  return -1;
}
bool Row::IsNull(int i) const { return src_->IsNull(i); }
int64_t Row::Int(int i) const { return src_->Int(i); }
double Row::Real(int i) const { return src_->Real(i); }
bool Row::Bool(int i) const {
  // Booleans are 1/0; a text "true"/"false" (the column default's form) reads as well.
  if (src_->IsText(i)) {
    auto t = TextView(i);
    // Other text, such as "True", reads as false.
    return t == "true" || t == "TRUE" || t == "1";
  }
  return src_->Int(i) != 0;
}
std::string_view Row::TextView(int i) const { return src_->TextView(i); }
std::string Row::Text(int i) const { return std::string(TextView(i)); }
Time Row::TimeAt(int i) const {
  if (IsNull(i)) return ZeroTime();
  auto t = ParseDbTime(TextView(i));
  if (!t) {
    throw DbError(DbError::Kind::kOther, 0,
                  fmt::format("column {}: not a time: {}", Name(i), TextView(i)));
  }
  return *t;
}
std::optional<std::string> Row::OptText(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Text(i);
}
std::optional<Time> Row::OptTime(int i) const {
  if (IsNull(i)) return std::nullopt;
  return TimeAt(i);
}
std::optional<bool> Row::OptBool(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Bool(i);
}

}  // namespace tessarine::db
