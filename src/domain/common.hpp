// What every domain operation shares: the readers of request records that check each
// member's kind. (The acting user and the database handle come with the Scope.)
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine::domain {

// Readers of one member of a decoded request object. A missing or null member leaves `out`
// as it is; a member of another kind is refused with InvalidInput naming `path`.
void ReadString(const nlohmann::json& obj, std::string_view key, std::string& out,
                std::string_view path);
void ReadOptString(const nlohmann::json& obj, std::string_view key, std::optional<std::string>& out,
                   std::string_view path);
void ReadOptBool(const nlohmann::json& obj, std::string_view key, std::optional<bool>& out,
                 std::string_view path);

}  // namespace tessarine::domain
