// The SQLite schema-diff facility. Both schemas are loaded into in-memory databases so that
// SQLite itself checks and catalogues them; definitions are then compared as normalised
// token lists (identifiers unquoted and lower-cased, keywords lower-cased, literals kept).
#include "schema/diff.hpp"

#include "core/log.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/message.hpp"
#include "db/db.hpp"
#include "db/entity.hpp"
#include "db/sqlite.hpp"

namespace tessarine::schema {
namespace {

// ---- tokens ----

struct Token {
  // A quoted name keeps its own kind, so parseTable can tell a column named "primary" from the
  // keyword, although both have the same norm.
  enum class Kind { kWord, kQuoted, kString, kNumber, kPunct };
  Kind kind;
  // Quoted names lose their quotes here, so "Name" and NAME both give name. String literals keep
  // their quotes and case, so 'a' never equals the word a.
  std::string norm;   // the comparable form
  // Half-open byte offsets, quotes included; parseTable and IsSkippedDrop use them to cut the
  // original spelling back out of the source.
  size_t begin, end;  // span in the source text
};

// Splits SQL into tokens, skipping blanks and comments.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  auto lower = [](std::string_view v) {
    std::string r(v);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
  };
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      // A block comment that is never closed swallows the rest of the text, as it does in SQLite.
      size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? s.size() : e + 2;
    } else if (c == '`' || c == '"' || c == '[') {
      char close = c == '[' ? ']' : c;
      size_t b = i++;
      std::string name;
      while (i < s.size()) {
        if (s[i] == close) {
          // A doubled closing quote stands for one such character in the name: "a""b" becomes a"b.
          // Brackets have no such escape, so the first ] ends the name.
          if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
            name += close;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        name += s[i++];
      }
      out.push_back({Token::Kind::kQuoted, lower(name), b, i});
    } else if (c == '\'') {
      size_t b = i++;
      while (i < s.size()) {
        if (s[i] == '\'') {
          // A doubled quote stays inside the literal. The token is copied raw, so 'it''s' is
          // compared exactly as written.
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      out.push_back({Token::Kind::kString, std::string(s.substr(b, i - b)), b, i});
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t b = i;
      while (i < s.size() &&
             (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '$'))
        ++i;
      out.push_back({Token::Kind::kWord, lower(s.substr(b, i - b)), b, i});
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      size_t b = i;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      out.push_back({Token::Kind::kNumber, lower(s.substr(b, i - b)), b, i});
    } else {
      // Operators are split into single characters: <= gives the two tokens < and =. Both schemas
      // are split the same way, so comparisons still work.
      out.push_back({Token::Kind::kPunct, std::string(1, c), i, i + 1});
      ++i;
    }
  }
  return out;
}

// Joins tokens b up to but not including e with single blanks. Layout and comments thus drop out:
// "Id  INTEGER -- key" becomes "id integer".
std::string joinNorm(const std::vector<Token>& t, size_t b, size_t e) {
  std::string out;
  for (size_t i = b; i < e; ++i) {
    if (i > b) out += ' ';
    out += t[i].norm;
  }
  return out;
}

// SQLite matches table, column and index names without regard to ASCII case, so names are lowered
// before they are compared.
std::string lowerName(std::string_view v) {
  std::string r(v);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// ---- CREATE TABLE anatomy ----

struct ColumnDef {
  std::string name;  // as written, unquoted
  std::string norm;  // the normalised definition
  std::string text;  // the definition as written
  // The norms of the definition's tokens in order; words[0] is the column name, so a search for
  // keywords starts at 1.
  std::vector<std::string> words;
};

struct TableDef {
  std::vector<ColumnDef> columns;
  std::vector<std::string> constraints;  // normalised table constraints
  std::string options;                   // after the closing parenthesis (WITHOUT ROWID, STRICT)
  // It starts at the opening parenthesis and leaves out the table name, so rebuild can put the
  // same definition under a temporary name.
  std::string body;                      // "(...)" and the options, as written
};

// Takes a CREATE TABLE statement as SQLite stores it and cuts the outer parenthesised list at its
// top-level commas. Throws core::Error when there is no parenthesis or the outer one never closes.
TableDef parseTable(const std::string& sql) {
  auto t = tokenize(sql);
  TableDef def;
  size_t open = 0;
  while (open < t.size() && t[open].norm != "(") ++open;
  if (open == t.size()) throw core::Error("cannot read table definition: " + sql);
  def.body = sql.substr(t[open].begin);
  int depth = 0;
  // t.size() marks "not found yet"; the check after the loop relies on it.
  size_t itemStart = open + 1, close = t.size();
  auto addItem = [&](size_t b, size_t e) {
    if (b >= e) return;
    static const char* kConstraintWords[] = {"constraint", "primary", "unique", "check", "foreign"};
    bool constraint = false;
    // Just an unquoted first word can open a table constraint; a quoted one is a column name.
    if (t[b].kind == Token::Kind::kWord) {
      for (const char* w : kConstraintWords) constraint |= t[b].norm == w;
    }
    if (constraint) {
      def.constraints.push_back(joinNorm(t, b, e));
      return;
    }
    ColumnDef c;
    c.name = sql.substr(t[b].begin, t[b].end - t[b].begin);
    if (t[b].kind == Token::Kind::kQuoted) c.name = c.name.substr(1, c.name.size() - 2);
    c.norm = joinNorm(t, b, e);
    // Cut from the source rather than joined from norms, because this text goes into ALTER TABLE
    // ADD COLUMN and should keep the spelling of the desired schema.
    c.text = sql.substr(t[b].begin, t[e - 1].end - t[b].begin);
    for (size_t i = b; i < e; ++i) c.words.push_back(t[i].norm);
    def.columns.push_back(std::move(c));
  };
  // Starting at the opening parenthesis makes the list itself depth 1. In (id INTEGER, price
  // DECIMAL(10,2)) the first comma is at depth 1 and ends an item; the one between 10 and 2 is at
  // depth 2 and does not.
  for (size_t i = open; i < t.size(); ++i) {
    if (t[i].norm == "(") {
      ++depth;
    } else if (t[i].norm == ")") {
      if (--depth == 0) {
        addItem(itemStart, i);
        close = i;
        break;
      }
    } else if (t[i].norm == "," && depth == 1) {
      addItem(itemStart, i);
      itemStart = i + 1;
    }
  }
  if (close == t.size()) throw core::Error("unbalanced table definition: " + sql);
  size_t end = close + 1;
  while (end < t.size() && t[end].norm != ";") ++end;
  def.options = joinNorm(t, close + 1, end);
  return def;
}

// Whether SQLite's ALTER TABLE ADD COLUMN accepts this column definition.
bool addable(const ColumnDef& c) {
  // A false result is not an error: GenerateDDLs then rebuilds the table instead of altering it.
  const auto& w = c.words;
  bool notNull = false, hasDefault = false, nullDefault = false;
  // Word 0 is skipped so that a column whose name is itself a keyword, such as "unique", is not
  // refused for its name.
  for (size_t i = 1; i < w.size(); ++i) {
    if (w[i] == "primary" || w[i] == "unique" || w[i] == "stored") return false;
    // "as (" marks a generated column even when the words GENERATED ALWAYS are left out.
    if (w[i] == "as" && i + 1 < w.size() && w[i + 1] == "(") return false;
    if (w[i] == "not" && i + 1 < w.size() && w[i + 1] == "null") notNull = true;
    if (w[i] == "default" && i + 1 < w.size()) {
      const auto& v = w[i + 1];
      // The rows already in the table need one constant value, so defaults that are expressions or
      // the current time are refused.
      if (v == "(" || v == "current_time" || v == "current_date" || v == "current_timestamp")
        return false;
      hasDefault = true;
      nullDefault = v == "null";
    }
  }
  // Existing rows would take NULL without a default. So "n INTEGER NOT NULL DEFAULT 0" passes,
  // while "n INTEGER NOT NULL" and "n INTEGER NOT NULL DEFAULT NULL" do not.
  return !notNull || (hasDefault && !nullDefault);
}

// ---- catalogues ----

struct Object {
  // One row of sqlite_master; table is the table that an index or trigger belongs to, and for a
  // table its own name.
  std::string type, name, table, sql;
};

struct Catalogue {
  std::vector<Object> objects;  // creation order
  // Ignores the case of the name and returns null when nothing matches. The pointer leads into
  // objects, so it holds only while that vector is neither changed nor destroyed.
  const Object* find(std::string_view type, std::string_view name) const {
    std::string n = lowerName(name);
    for (const auto& o : objects) {
      if (o.type == type && lowerName(o.name) == n) return &o;
    }
    return nullptr;
  }
};

struct MemoryDb {
  sqlite3* db = nullptr;
  MemoryDb() {
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
        SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails, and the destructor does not run
      // for a constructor that throws, so it is closed here.
      sqlite3_close_v2(db);
      throw core::Error("cannot open an in-memory database");
    }
  }
  ~MemoryDb() { sqlite3_close_v2(db); }
};

// Runs the DDL in a throwaway database and reads back what SQLite recorded. Faulty SQL ends in a
// core::Error that starts with the name given in which.
Catalogue load(std::string_view ddl, const char* which) {
  MemoryDb m;
  std::string text(ddl);
  char* err = nullptr;
  if (sqlite3_exec(m.db, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = fmt::format("{} schema: {}", which, err != nullptr ? err : "error");
    sqlite3_free(err);
    throw core::Error(msg);
  }
  Catalogue c;
  sqlite3_stmt* stmt = nullptr;
  // Automatic indexes have no SQL and sqlite_ names are SQLite's own objects; neither can be
  // created by a statement, so both are left out of the comparison.
  sqlite3_prepare_v2(m.db,
                     "SELECT type, name, tbl_name, sql FROM sqlite_master "
                     "WHERE sql IS NOT NULL AND substr(name, 1, 7) <> 'sqlite_' ORDER BY rowid",
                     -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    auto col = [&](int i) {
      // Copied at once, because SQLite's text pointer is valid only until the next step or
      // finalize.
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
    };
    c.objects.push_back({col(0), col(1), col(2), col(3)});
  }
  sqlite3_finalize(stmt);
  return c;
}

// After a rename SQLite stores the table name in quotes; since norms carry no quotes, a rebuilt
// table still compares equal on the next run.
std::string normSQL(const std::string& sql) {
  auto t = tokenize(sql);
  return joinNorm(t, 0, t.size());
}

// Used both to write a rebuild and to recognise one in IsSkippedDrop.
constexpr std::string_view kRebuildPrefix = "_tessarine_rebuild_";

std::string rebuildName(std::string_view table) {
  return std::string(kRebuildPrefix) + std::string(table);
}

// The statements that rebuild `table` to `desired`, keeping the rows of the shared columns.
void rebuild(const Object& desired, const TableDef& want, const TableDef& have,
             std::vector<std::string>& out) {
  // The order is create, copy, drop, rename. IsSkippedDrop looks at the statements directly before
  // and after the drop, so nothing may be put between the last three.
  const std::string& name = desired.name;
  std::string tmp = rebuildName(name);
  out.push_back("CREATE TABLE " + db::QuoteName(tmp) + " " + want.body);
  // Shared columns are listed by name in both INSERT and SELECT, so their positions may differ.
  // From (id, name, age) to (id, age, email) the list is id, age: name is lost and email takes its
  // default.
  std::string cols;
  for (const auto& c : want.columns) {
    for (const auto& h : have.columns) {
      if (lowerName(h.name) == lowerName(c.name)) {
        if (!cols.empty()) cols += ", ";
        cols += db::QuoteName(c.name);
        break;
      }
    }
  }
  if (!cols.empty()) {
    out.push_back("INSERT INTO " + db::QuoteName(tmp) + " (" + cols + ") SELECT " + cols +
                  " FROM " + db::QuoteName(name));
  }
  // SQLite drops the table's indexes along with it, which is why GenerateDDLs lists the wanted
  // indexes again after a rebuild.
  out.push_back("DROP TABLE " + db::QuoteName(name));
  out.push_back("ALTER TABLE " + db::QuoteName(tmp) + " RENAME TO " + db::QuoteName(name));
}

}  // namespace

void Print(const Output& out, std::string_view text) {
  if (out) {
    out(text);
    return;
  }
  if (log::CurrentFormat() == log::Format::kJSON) {
    // One entry per printed piece: a collector reads standard output as JSON lines.
    std::string_view t = text;
    // Strips newlines from both ends but keeps inner ones: "-- Apply --\n" is logged as "-- Apply
    // --", and a piece of newlines alone gives no entry.
    while (!t.empty() && (t.back() == '\n' || t.front() == '\n')) {
      if (t.back() == '\n') t.remove_suffix(1); else t.remove_prefix(1);
    }
    if (!t.empty()) log::JSONEntry(log::Stream::kApp, "INFO", "schema", t, {}, {});
    return;
  }
  static std::mutex m;
  // Held over write and flush, so pieces printed from several threads do not mix.
  std::lock_guard lock(m);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Tables come first, then views, indexes and triggers, so what an object refers to is there when
// the text is run again; GenerateDDLs runs it that way through load.
std::string DumpDDLs(sqlite3* db) {
  static const char* kQueries[] = {
      "SELECT sql FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 7) <> 'sqlite_' "
      "AND sql IS NOT NULL ORDER BY rowid",
      "SELECT sql FROM sqlite_master WHERE type = 'view' AND sql IS NOT NULL ORDER BY rowid",
      "SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid",
      "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND sql IS NOT NULL ORDER BY rowid",
  };
  std::vector<std::string> parts;
  for (const char* q : kQueries) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, q, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) throw db::detail::errorOf(db, rc);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      // sqlite_master stores statements without their final semicolon.
      parts.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) +
                      ";");
    }
    // Finalized before the result is checked, so the statement is released on the error path too.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw db::detail::errorOf(db, rc);
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += parts[i];
  }
  return out;
}

// Returns the statements, without semicolons, that turn the live schema into the desired one;
// empty when nothing differs. Table changes and their indexes come first, then views and triggers,
// and drops of unwanted tables last.
std::vector<std::string> GenerateDDLs(std::string_view desiredDDL, std::string_view liveDDL) {
  Catalogue want = load(desiredDDL, "desired");
  Catalogue have = load(liveDDL, "live");
  std::vector<std::string> out;

  // The pointers lead into the catalogue passed in; want and have both live until the function
  // returns.
  auto indexesOf = [](const Catalogue& c, const std::string& table) {
    std::vector<const Object*> r;
    for (const auto& o : c.objects) {
      if (o.type == "index" && lowerName(o.table) == lowerName(table)) r.push_back(&o);
    }
    return r;
  };

  for (const auto& w : want.objects) {
    if (w.type != "table") continue;
    const Object* h = have.find("table", w.name);
    if (h == nullptr) {
      out.push_back(w.sql);
      for (const Object* idx : indexesOf(want, w.name)) out.push_back(idx->sql);
      continue;
    }
    bool rebuilt = false;
    if (normSQL(w.sql) != normSQL(h->sql) || lowerName(w.name) != lowerName(h->name)) {
      TableDef wd = parseTable(w.sql), hd = parseTable(h->sql);
      bool tableSame = wd.constraints == hd.constraints && wd.options == hd.options;
      // ADD COLUMN puts columns at the end, so the live columns must be an unchanged prefix of the
      // desired ones. From (id, name) to (id, name, email) can be altered; to (id, email, name)
      // differs at index 1 and needs a rebuild.
      bool appendOnly = tableSame && hd.columns.size() <= wd.columns.size();
      for (size_t i = 0; appendOnly && i < hd.columns.size(); ++i) {
        appendOnly = hd.columns[i].norm == wd.columns[i].norm;
      }
      for (size_t i = hd.columns.size(); appendOnly && i < wd.columns.size(); ++i) {
        appendOnly = addable(wd.columns[i]);
      }
      if (appendOnly && hd.columns.size() < wd.columns.size()) {
        for (size_t i = hd.columns.size(); i < wd.columns.size(); ++i) {
          out.push_back("ALTER TABLE " + db::QuoteName(w.name) + " ADD COLUMN " +
                        wd.columns[i].text);
        }
      } else if (!(appendOnly && hd.columns.size() == wd.columns.size())) {
        rebuild(w, wd, hd, out);
        rebuilt = true;
      }
    }
    if (rebuilt) {
      // No comparison with the live indexes here: they went with the old table, so each wanted one
      // is created anew.
      for (const Object* idx : indexesOf(want, w.name)) out.push_back(idx->sql);
      continue;
    }
    for (const Object* idx : indexesOf(have, w.name)) {
      // The name is looked up in the whole desired schema, not just under this table.
      if (want.find("index", idx->name) == nullptr)
        out.push_back("DROP INDEX " + db::QuoteName(idx->name));
    }
    for (const Object* idx : indexesOf(want, w.name)) {
      const Object* hi = have.find("index", idx->name);
      if (hi != nullptr && normSQL(hi->sql) == normSQL(idx->sql)) continue;
      // SQLite cannot alter an index, so a changed one is dropped before its name is used again.
      if (hi != nullptr) out.push_back("DROP INDEX " + db::QuoteName(hi->name));
      out.push_back(idx->sql);
    }
  }

  // Views and triggers: replaced when they differ, removed when only the live schema has them.
  for (const char* kind : {"view", "trigger"}) {
    std::string drop = std::string("DROP ") + (kind[0] == 'v' ? "VIEW " : "TRIGGER ");
    for (const auto& h : have.objects) {
      if (h.type == kind && want.find(kind, h.name) == nullptr)
        out.push_back(drop + db::QuoteName(h.name));
    }
    for (const auto& w : want.objects) {
      if (w.type != kind) continue;
      const Object* h = have.find(kind, w.name);
      // Layout, comments and letter case outside literals do not count as a change.
      if (h != nullptr && normSQL(h->sql) == normSQL(w.sql)) continue;
      if (h != nullptr) out.push_back(drop + db::QuoteName(h->name));
      out.push_back(w.sql);
    }
  }

  for (const auto& h : have.objects) {
    if (h.type == "table" && want.find("table", h.name) == nullptr) {
      // No copy precedes and no rename follows such a drop, so applyLocked prints it as skipped
      // and the table stays, though the statement remains in the returned list.
      out.push_back("DROP TABLE " + db::QuoteName(h.name));
    }
  }
  return out;
}

// True means that applyLocked must print statement i but not run it. The answer depends on the
// neighbours in the list, so the whole list and the index are needed.
bool IsSkippedDrop(const std::vector<std::string>& list, size_t i) {
  const std::string& s = list[i];
  if (s.find("DROP TABLE") == std::string::npos) return false;
  // The drop step of a rebuild: "DROP TABLE `t`" right after the copy of every row of `t`
  // into its replacement and right before that replacement takes the name `t`.
  constexpr std::string_view kDrop = "DROP TABLE ";
  if (!s.starts_with(kDrop) || i == 0 || i + 1 >= list.size()) return true;
  auto t = tokenize(s);
  if (t.size() != 3 || t[2].kind != Token::Kind::kQuoted) return true;
  // Cut from the source because norm is lower-cased. For DROP TABLE "Users" the token spans 11 to
  // 18, so 5 characters from 12 give Users.
  std::string table = s.substr(t[2].begin + 1, t[2].end - t[2].begin - 2);
  // Writing the statement again must give the same text, so the name read here is exactly the one
  // the checks below are built from.
  if (s != std::string(kDrop) + db::QuoteName(table)) return true;
  const std::string& copy = list[i - 1];
  const std::string& rename = list[i + 1];
  std::string tmp = db::QuoteName(rebuildName(table));
  // Ending at the table name means that no WHERE or LIMIT follows to narrow the copy.
  bool copied = copy.starts_with("INSERT INTO " + tmp + " (") &&
                copy.ends_with(" FROM " + db::QuoteName(table));
  bool renamed = rename == "ALTER TABLE " + tmp + " RENAME TO " + db::QuoteName(table);
  return !(copied && renamed);
}

namespace {

// Runs the statements of list() in one write transaction; list() is called once the write
// lock is held.
template <class List>
std::vector<std::string> applyLocked(sqlite3* db, List&& list, const Output& out,
                                     const BeforeCommit& finish) {
  Print(out, "-- Apply --\n");
  auto exec = [&](const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // Freed before the check so that both outcomes release it; the exception is built from the
    // connection and the result code instead.
    sqlite3_free(err);
    if (rc != SQLITE_OK) throw db::detail::errorOf(db, rc);
  };
  // Takes the write lock before list() reads the schema, so no other connection can change it
  // before COMMIT. It stands outside the try: if it fails, there is no transaction of ours to roll
  // back. The connection must not be in a transaction already.
  exec("BEGIN IMMEDIATE");
  try {
    std::vector<std::string> statements = list();
    for (size_t i = 0; i < statements.size(); ++i) {
      if (IsSkippedDrop(statements, i)) {
        Print(out, fmt::format("-- Skipped: {};\n", statements[i]));
        continue;
      }
      // Printed before it runs, so a failing statement is the last one in the output.
      Print(out, statements[i] + ";\n");
      exec(statements[i]);
    }
    // Runs inside the transaction and gets the full list, skipped drops included; if it throws,
    // the schema changes are rolled back as well.
    if (finish) finish(statements);
    exec("COMMIT");
    return statements;
  } catch (...) {
    char* err = nullptr;
    // A failure of the rollback itself is ignored, so the caller gets the first error.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, &err);
    sqlite3_free(err);
    throw;
  }
}

}  // namespace

void ApplyStatements(sqlite3* db, const std::vector<std::string>& list, const Output& out,
                     const BeforeCommit& finish) {
  // The list is fixed beforehand; unlike in ApplyDelta, it is not worked out from the schema found
  // under the lock.
  applyLocked(
      db, [&] { return list; }, out, finish);
}

std::vector<std::string> ApplyDelta(sqlite3* db, std::string_view desiredDDL, const Output& out,
                                    const BeforeCommit& finish) {
  // The live schema is dumped inside the lambda, thus under the write lock, so the statements fit
  // the schema they are run on. When the desired DDL does not load, the exception leaves the
  // database unchanged.
  return applyLocked(
      db, [&] { return GenerateDDLs(desiredDDL, DumpDDLs(db)); }, out, finish);
}

}  // namespace tessarine::schema
