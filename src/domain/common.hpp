// What every domain operation shares: the acting user of a context, the readers of request
// records that check each member's kind, and an unexecuted query that other operations
// narrow and select from.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/session_user.hpp"
#include "db/db.hpp"

namespace tessarine::domain {

// The signed-in user of `ctx`; refuses with the login-required message when there is none
// (operations are reached only through guarded routes, so this is a safeguard).
const core::SessionUser& Caller(const core::Context& ctx);

// Readers of one member of a decoded request object. A missing or null member leaves `out`
// as it is; a member of another kind is refused with InvalidInput naming `path`.
void ReadString(const nlohmann::json& obj, std::string_view key, std::string& out,
                std::string_view path);
void ReadOptString(const nlohmann::json& obj, std::string_view key,
                   std::optional<std::string>& out, std::string_view path);
void ReadOptBool(const nlohmann::json& obj, std::string_view key, std::optional<bool>& out,
                 std::string_view path);

// An unexecuted query: its FROM clause, its conditions and their values. Callers narrow it
// with And and choose the columns with SQL.
struct Query {
  std::string From;
  std::string Where;
  db::Params Params;

  // Adds "AND (cond)" with its values.
  Query& And(std::string_view cond, const db::Params& values);
  // "SELECT columns FROM ... WHERE ...".
  std::string SQL(std::string_view columns) const;
};

// "?, ?, ?" for `n` values (n > 0).
std::string Placeholders(size_t n);

}  // namespace tessarine::domain
