// The schema-diff facility for MySQL and MariaDB: the desired schema is read from the DDL
// files, the live one from information_schema; the difference is written as CREATE TABLE
// and ALTER TABLE statements (and a DROP TABLE for a table only the live schema has, which
// the applier skips).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::schema::mysql {

struct ColumnDef {
  std::string Name;
  std::string Type;  // as compared: lower case, integer display widths dropped ("int")
  bool Nullable = true;
  std::optional<std::string> Default;  // without quotes; nullopt for none or NULL
  std::string Definition;              // the declaration after the name, as written
};

struct IndexDef {
  std::string Name;  // "PRIMARY" for the primary key
  bool Unique = false;
  std::vector<std::string> Columns;
};

struct TableDef {
  std::string Name;
  std::vector<ColumnDef> Columns;  // in declaration order
  std::vector<IndexDef> Indexes;   // in declaration order
  std::string Create;              // the CREATE TABLE statement without its ";" (desired only)
};

// The tables of a DDL text made of CREATE TABLE statements (the "mysql" file set). Throws
// std::runtime_error naming what does not parse.
std::vector<TableDef> ParseDDL(std::string_view ddl);

// The type as compared: "INT(11)" -> "int", "tinyint(1)" stays, "json" -> "longtext"
// (MariaDB keeps JSON as LONGTEXT).
std::string NormalType(std::string_view type);
// A column default as information_schema gives it: "'editor'" and "editor" -> "editor";
// "NULL" and absent -> nullopt.
std::optional<std::string> NormalDefault(std::optional<std::string_view> value);

// MySQL 8 names its default Unicode collation utf8mb4_0900_ai_ci; MariaDB's equivalent is
// utf8mb4_uca1400_ai_ci. For a MariaDB server the CREATE statements use the latter.
enum class Server { kMySQL, kMariaDB };
std::string AdaptCollation(std::string_view ddl, Server server);

// The statements (without ";") that turn `live` into `desired`: missing tables created,
// missing columns added (after their predecessor), changed columns modified, missing or
// changed indexes (re)built, indexes the files do not declare dropped, and "DROP TABLE" for
// tables only the live schema has. Columns the files do not declare are kept. Empty when
// the two agree.
std::vector<std::string> Generate(const std::vector<TableDef>& desired,
                                  const std::vector<TableDef>& live, Server server);

}  // namespace tessarine::schema::mysql
