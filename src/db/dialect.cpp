// The list of the build's dialects and the text forms every dialect shares.
#include "db/dialect.hpp"

#include <fmt/format.h>

#include <array>

#include "db/error.hpp"

namespace tessarine::db {

// With a backquote as the quote character, a`b becomes `a``b`, so a name cannot end its own
// quoting early.
std::string Dialect::Quote(std::string_view name) const {
  std::string out(1, IdentifierQuote);
  for (char c : name) {
    if (c == IdentifierQuote) out += c;
    out += c;
  }
  out += IdentifierQuote;
  return out;
}

// The position matters only for numbered marks: 3 gives "$3", or plain "?" in the other form.
std::string Dialect::Parameter(size_t position) const {
  return Marks == ParameterMarks::kQuestion ? std::string("?") : fmt::format("${}", position);
}

// With numbered marks, a count of 3 from 2 gives "$2, $3, $4". A count of 0 gives an empty text.
std::string Dialect::Parameters(size_t count, size_t first) const {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += Parameter(first + i);
  }
  return out;
}

// One pass over the text. With double quotes and numbered marks, `a` = ? AND b = '?' becomes "a" =
// $1 AND b = '?'.
std::string Dialect::Adapt(std::string_view sql) const {
  if (ReadsHouseForm()) return std::string(sql);
  std::string out;
  out.reserve(sql.size() + sql.size() / 8);
  size_t marks = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // A literal (or a double-quoted name) runs to its closing quote; a doubled quote
      // inside it is part of it.
      size_t end = i + 1;
      for (; end < sql.size(); ++end) {
        if (sql[end] != c) continue;
        if (end + 1 < sql.size() && sql[end + 1] == c) {
          ++end;
          continue;
        }
        break;
      }
      // If the closing quote is missing, end equals the size; substr then stops at the end of the
      // text and the outer loop ends.
      out.append(sql.substr(i, end + 1 - i));
      i = end;
    } else if (c == '`') {
      std::string name;
      size_t end = i + 1;
      for (; end < sql.size(); ++end) {
        if (sql[end] != '`') {
          name += sql[end];
        } else if (end + 1 < sql.size() && sql[end + 1] == '`') {
          name += '`';
          ++end;
        } else {
          break;
        }
      }
      // The name was collected with its doubled backquotes undone, so Quote can apply the
      // dialect's own doubling.
      out += Quote(name);
      i = end;
    } else if (c == '?') {
      out += Parameter(++marks);
    } else {
      out += c;
    }
  }
  return out;
}

std::span<const Dialect* const> Dialects() {
  // The one list of engines: a new engine adds its dialect here.
  static const std::array<const Dialect*, 2> all{&SqliteDialect(), &MysqlDialect()};
  return all;
}

const Dialect* FindDialect(std::string_view name) {
  // The comparison is exact, including case: "MySQL" finds nothing.
  for (const Dialect* d : Dialects()) {
    if (d->Name == name) return d;
  }
  return nullptr;
}

const Dialect& DialectFor(std::string_view name) {
  if (const Dialect* d = FindDialect(name)) return *d;
  throw DbError(DbError::Kind::kOther, 0, fmt::format("unsupported database type \"{}\"", name));
}

std::string DialectNames() {
  std::string out;
  auto all = Dialects();
  for (size_t i = 0; i < all.size(); ++i) {
    // The last name is joined with " or ", earlier ones with a comma.
    if (i > 0) out += i + 1 == all.size() ? " or " : ", ";
    out += fmt::format("\"{}\"", all[i]->Name);
  }
  return out;
}

}  // namespace tessarine::db
