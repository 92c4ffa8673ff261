// The account record (table `user`) and its list-of-values form.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "db/entity.hpp"

namespace tessarine::db {

struct User : Entity {
  std::optional<std::string> Iid;       // Google subject; never serialised; unique
  std::string Name;                     // "name"
  std::string Email;                    // "email"; unique; the local log-in name
  std::optional<bool> IsActive;         // "isActive" when present; true at insert when absent
  std::string Role;                     // "role": the system role
  std::optional<Time> LastLoginDate;    // "lastLoginDate", null when absent
  std::optional<std::string> Password;  // the stored password form; never serialised or logged

  static const TableDef<User>& Table();  // "user"
  static std::string_view TableName() { return "user"; }

  // Entity's insert hook, then: an account inserted without a creator (no signed-in user)
  // records itself as creator and updater.
  void BeforeCreate(Statement& stmt);
};

// The JSON form: the entity head, then "name", "email", "isActive" (only when present),
// "role", "lastLoginDate" (null when absent). Never "iid" or "password".
nlohmann::ordered_json ToJSON(const User& u);

struct UserLOV {
  std::string Id;     // "id"
  std::string Name;   // "name"
  std::string Email;  // "email"
};

nlohmann::ordered_json ToJSON(const UserLOV& u);

}  // namespace tessarine::db
