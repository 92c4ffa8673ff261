// The MySQL schema comparison: a small reader of the CREATE TABLE statements of the DDL
// files and the generator of the statements between two table sets.
#include "schema/mysql_diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "core/message.hpp"
#include "db/entity.hpp"

namespace tessarine::schema::mysql {
namespace {

// Turns MySQL CREATE TABLE text into table definitions and works out the statements that lead from
// one set of tables to another; it runs none of them. ParseDDL cuts the text into statements and
// items, and the take functions consume each item from the front by advancing a view. Types and
// defaults are normalised during parsing, so Generate can compare them directly. It matches
// tables, columns and indexes by name without regard to case and returns creates, then alters,
// then drops.
std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, so bytes above 127 have to pass
  // through unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result points into the caller's text and is valid only as long as that text; all-blank input
// gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool startsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == lower(prefix);
}

// A backquoted name at the start of `s`; advances `s` past it.
std::string takeName(std::string_view& s) {
  s = trim(s);
  if (s.empty() || s.front() != '`')
    throw core::Error(fmt::format("expected a `name` at: {}", s.substr(0, 40)));
  std::string name;
  size_t i = 1;
  for (; i < s.size(); ++i) {
    // A doubled backquote stands for one inside the name: "`a``b` text" gives a`b and leaves "
    // text" in `s`. A single one ends the name.
    if (s[i] == '`') {
      if (i + 1 < s.size() && s[i + 1] == '`') {
        name += '`';
        ++i;
        continue;
      }
      break;
    }
    name += s[i];
  }
  // The loop stops on the closing backquote, so reaching the end means there was none.
  if (i >= s.size()) throw core::Error("unterminated name");
  s.remove_prefix(i + 1);
  return name;
}

// "(`a`,`b`)" -> {"a", "b"}.
std::vector<std::string> takeColumns(std::string_view& s) {
  s = trim(s);
  if (s.empty() || s.front() != '(') throw core::Error("expected a column list");
  size_t close = s.find(')');
  if (close == std::string_view::npos) throw core::Error("unterminated column list");
  std::string_view list = s.substr(1, close - 1);
  s.remove_prefix(close + 1);
  std::vector<std::string> cols;
  while (!trim(list).empty()) {
    // takeName either consumes a quoted name or throws, so every pass shortens the list and the
    // loop ends.
    cols.push_back(takeName(list));
    list = trim(list);
    if (!list.empty() && list.front() == ',') list.remove_prefix(1);
  }
  return cols;
}

// Splits the body of CREATE TABLE at the commas outside parentheses and quotes.
std::vector<std::string_view> splitItems(std::string_view body) {
  std::vector<std::string_view> items;
  int depth = 0;
  // Holds the quote character that is open, or 0 outside quotes. A doubled quote closes and
  // reopens at once, so 'it''s, ok' stays in one piece.
  char q = 0;
  size_t start = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (q != 0) {
      if (c == q) q = 0;
    } else if (c == '\'' || c == '`' || c == '"') {
      q = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      items.push_back(trim(body.substr(start, i - start)));
      start = i + 1;
    }
  }
  // No comma follows the last item, so it is added here. "`a` decimal(10,2), KEY `k` (`a`,`b`)"
  // gives two items, as the inner commas sit at depth 1.
  if (!trim(body.substr(start)).empty()) items.push_back(trim(body.substr(start)));
  return items;
}

ColumnDef parseColumn(std::string_view item) {
  ColumnDef c;
  c.Name = takeName(item);
  // The original spelling is kept for the generated SQL; the comparison relies on the normalised
  // fields filled in below.
  c.Definition = std::string(trim(item));
  std::string def = lower(c.Definition);
  // The type: the first word with its parenthesised size.
  size_t end = 0;
  int depth = 0;
  // Blanks inside parentheses do not end the type, so "decimal(10, 2) not null" yields
  // "decimal(10, 2)".
  while (end < def.size() && (depth > 0 || !std::isspace(static_cast<unsigned char>(def[end])))) {
    if (def[end] == '(') ++depth;
    if (def[end] == ')') --depth;
    ++end;
  }
  c.Type = NormalType(def.substr(0, end));
  c.Nullable = def.find("not null") == std::string::npos;
  if (size_t d = def.find(" default "); d != std::string::npos) {
    // Lowercasing keeps the length, so a position found in `def` is valid in the original text,
    // from which the value is taken with its case intact. 9 is the length of " default ".
    std::string_view rest = trim(std::string_view(c.Definition).substr(d + 9));
    std::string value;
    if (!rest.empty() && rest.front() == '\'') {
      size_t close = rest.find('\'', 1);
      value =
          std::string(rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1));
    } else {
      size_t sp = rest.find_first_of(" \t\n,");
      value = std::string(rest.substr(0, sp));
    }
    // Normalising makes DEFAULT '0' and DEFAULT 0 equal, and DEFAULT NULL equal to having no
    // default.
    c.Default = NormalDefault(value);
  }
  return c;
}

std::string indexClause(const IndexDef& ix) {
  std::string cols;
  for (size_t i = 0; i < ix.Columns.size(); ++i) {
    if (i > 0) cols += ",";
    cols += db::QuoteName(ix.Columns[i]);
  }
  // PRIMARY is MySQL's reserved name for the primary key, and ParseDDL stores it in exactly this
  // form; such a key is added and dropped without a name.
  if (ix.Name == "PRIMARY") return "ADD PRIMARY KEY (" + cols + ")";
  return fmt::format("ADD {}KEY {} ({})", ix.Unique ? "UNIQUE " : "", db::QuoteName(ix.Name), cols);
}

std::string dropIndexClause(const IndexDef& ix) {
  if (ix.Name == "PRIMARY") return "DROP PRIMARY KEY";
  return "DROP INDEX " + db::QuoteName(ix.Name);
}

// Column order counts: (a,b) differs from (b,a). The sizes are compared first because this form of
// std::equal would otherwise read past a shorter second list. Names are left to the caller, which
// has already matched them.
bool sameIndex(const IndexDef& a, const IndexDef& b) {
  return a.Unique == b.Unique && a.Columns.size() == b.Columns.size() &&
         std::equal(
             a.Columns.begin(), a.Columns.end(), b.Columns.begin(),
             [](const std::string& x, const std::string& y) { return lower(x) == lower(y); });
}

// Definition is left out, so "INT(11)" against "int" causes no change.
bool sameColumn(const ColumnDef& a, const ColumnDef& b) {
  return a.Type == b.Type && a.Nullable == b.Nullable && a.Default == b.Default;
}

// Returns a pointer into `list`, valid while that vector is unchanged, or nullptr when no name
// matches.
template <class T>
const T* findByName(const std::vector<T>& list, std::string_view name) {
  for (const auto& x : list) {
    if (lower(x.Name) == lower(name)) return &x;
  }
  return nullptr;
}

}  // namespace

std::string NormalType(std::string_view type) {
  std::string t = lower(trim(type));
  // MariaDB treats json as an alias of longtext, so both spellings must compare equal.
  if (t == "json") return "longtext";
  static const char* kIntegers[] = {"bigint", "int", "mediumint", "smallint", "integer"};
  for (const char* name : kIntegers) {
    std::string n = name;
    // Display widths are dropped: bigint(20) becomes bigint. The "(" in the prefix keeps int from
    // matching integer(10), which has its own mapping to int.
    if (t.starts_with(n + "(") && t.ends_with(")")) return n == "integer" ? "int" : n;
    if (t == "integer") return "int";
  }
  // tinyint(1) is the boolean form and keeps its width; other tinyints lose it.
  if (t.starts_with("tinyint(") && t != "tinyint(1)") return "tinyint";
  return t;
}

std::optional<std::string> NormalDefault(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view v = trim(*value);
  // Tested before the quotes are removed, so the quoted string 'NULL' remains a real default.
  if (v == "NULL" || v == "null") return std::nullopt;
  // The size test keeps a lone quote character from being taken as both the opening and the
  // closing one.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

std::string AdaptCollation(std::string_view ddl, Server server) {
  std::string out(ddl);
  if (server != Server::kMariaDB) return out;
  static const std::string from = "utf8mb4_0900_ai_ci", to = "utf8mb4_uca1400_ai_ci";
  // The search resumes behind the inserted name, so replaced text is not scanned again.
  for (size_t p = out.find(from); p != std::string::npos; p = out.find(from, p + to.size())) {
    out.replace(p, from.size(), to);
  }
  return out;
}

std::vector<TableDef> ParseDDL(std::string_view ddl) {
  std::vector<TableDef> tables;
  std::string_view rest = ddl;
  for (;;) {
    rest = trim(rest);
    if (rest.empty()) break;
    if (!startsNoCase(rest, "CREATE TABLE")) {
      throw core::Error(fmt::format("not a CREATE TABLE statement: {}", rest.substr(0, 60)));
    }
    // The statement ends at the first ";" outside quotes.
    size_t end = 0;
    // Tracking quotes keeps a ";" inside a default or comment string from ending the statement.
    char q = 0;
    for (; end < rest.size(); ++end) {
      char c = rest[end];
      if (q != 0) {
        if (c == q) q = 0;
      } else if (c == '\'' || c == '`' || c == '"') {
        q = c;
      } else if (c == ';') {
        break;
      }
    }
    std::string_view stmt = trim(rest.substr(0, end));
    // The last statement may lack its ";"; the empty rest then ends the loop.
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();

    TableDef t;
    t.Create = std::string(stmt);
    std::string_view s = stmt.substr(std::string_view("CREATE TABLE").size());
    s = trim(s);
    if (startsNoCase(s, "IF NOT EXISTS")) s.remove_prefix(13);
    t.Name = takeName(s);
    s = trim(s);
    // The last ")" closes the body, since types and keys inside have parentheses of their own.
    // Table options after it are not compared; they survive only in Create.
    size_t open = s.find('('), close = s.rfind(')');
    if (open != 0 || close == std::string_view::npos) {
      throw core::Error(fmt::format("table {}: no column list", t.Name));
    }
    for (std::string_view item : splitItems(s.substr(1, close - 1))) {
      // A leading backquote marks a column; keys begin with a keyword.
      if (item.front() == '`') {
        t.Columns.push_back(parseColumn(item));
        continue;
      }
      IndexDef ix;
      if (startsNoCase(item, "PRIMARY KEY")) {
        item.remove_prefix(11);
        ix.Name = "PRIMARY";
        ix.Unique = true;
      } else if (startsNoCase(item, "UNIQUE KEY") || startsNoCase(item, "UNIQUE INDEX")) {
        // The numbers removed are the keyword lengths, 10 for "UNIQUE KEY" and 12 for "UNIQUE
        // INDEX", which leaves the index name in front for takeName.
        item.remove_prefix(startsNoCase(item, "UNIQUE KEY") ? 10 : 12);
        ix.Name = takeName(item);
        ix.Unique = true;
      } else if (startsNoCase(item, "KEY") || startsNoCase(item, "INDEX")) {
        item.remove_prefix(startsNoCase(item, "KEY") ? 3 : 5);
        ix.Name = takeName(item);
      } else {
        // Other items, such as CONSTRAINT or FOREIGN KEY, stop the parse instead of being silently
        // lost.
        throw core::Error(fmt::format("table {}: cannot read \"{}\"", t.Name, item));
      }
      ix.Columns = takeColumns(item);
      t.Indexes.push_back(std::move(ix));
    }
    tables.push_back(std::move(t));
  }
  return tables;
}

std::vector<std::string> Generate(const std::vector<TableDef>& desired,
                                  const std::vector<TableDef>& live, Server server) {
  std::vector<std::string> creates, alters, drops;
  for (const auto& want : desired) {
    const TableDef* have = findByName(live, want.Name);
    if (have == nullptr) {
      creates.push_back(AdaptCollation(want.Create, server));
      continue;
    }
    std::vector<std::string> clauses;
    for (size_t i = 0; i < want.Columns.size(); ++i) {
      const ColumnDef& c = want.Columns[i];
      const ColumnDef* h = findByName(have->Columns, c.Name);
      if (h == nullptr) {
        // The new column is placed after its predecessor in the desired table, which is live
        // already or added by an earlier clause, as MySQL applies them left to right. Live (a, c)
        // and desired (a, b, c) give b "AFTER" a.
        clauses.push_back(fmt::format(
            "ADD COLUMN {} {} {}", db::QuoteName(c.Name), c.Definition,
            i == 0 ? std::string("FIRST") : "AFTER " + db::QuoteName(want.Columns[i - 1].Name)));
      } else if (!sameColumn(c, *h)) {
        // MODIFY COLUMN replaces the whole definition, and attributes not repeated would be lost,
        // so the full text is sent.
        clauses.push_back(fmt::format("MODIFY COLUMN {} {}", db::QuoteName(c.Name), c.Definition));
      }
    }
    // Drops precede adds because a changed index appears in both loops under one name, which must
    // be free before it is added again.
    for (const auto& ix : have->Indexes) {
      const IndexDef* w = findByName(want.Indexes, ix.Name);
      if (w == nullptr || !sameIndex(*w, ix)) clauses.push_back(dropIndexClause(ix));
    }
    for (const auto& ix : want.Indexes) {
      const IndexDef* h = findByName(have->Indexes, ix.Name);
      if (h == nullptr || !sameIndex(ix, *h)) clauses.push_back(indexClause(ix));
    }
    // All changes of a table share one ALTER TABLE, and a table without differences gets no
    // statement.
    if (!clauses.empty()) {
      std::string sql = "ALTER TABLE " + db::QuoteName(want.Name) + " ";
      for (size_t i = 0; i < clauses.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += clauses[i];
      }
      alters.push_back(std::move(sql));
    }
  }
  for (const auto& have : live) {
    if (findByName(desired, have.Name) == nullptr)
      drops.push_back("DROP TABLE " + db::QuoteName(have.Name));
  }
  std::vector<std::string> out;
  for (auto* part : {&creates, &alters, &drops}) {
    for (auto& s : *part) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tessarine::schema::mysql
