// The account record (table `user`) and its list-of-values form.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "db/entity.hpp"

namespace tessarine::db {

// Fields: see RecordFields<User> below.
struct User : Entity {
  std::optional<std::string> Iid;       // Google subject; unique
  std::string Name;
  std::string Email;                    // unique; the local log-in name
  std::optional<bool> IsActive;
  std::string Role;                     // the system role
  std::optional<Time> LastLoginDate;
  std::optional<std::string> Password;  // the stored password form

  static const TableDef<User>& Table();  // "user"
  static std::string_view TableName() { return "user"; }

  // Entity's insert hook, then: an account inserted without a creator (no signed-in user)
  // records itself as creator and updater.
  void BeforeCreate(Statement& stmt);
};

// The declared fields (column, JSON name, member, flags), in JSON order: the entity head,
// then "name", "email", "isActive" (only when present; stored true when absent), "role",
// "lastLoginDate" (null when absent). The Google subject and the password are columns only,
// never JSON; the password is written "***" in the statement log.
template <>
struct RecordFields<User> {
  static constexpr auto kOwn =
      Fields(Field{"iid", "", &User::Iid}, Field{"name", "name", &User::Name},
             Field{"email", "email", &User::Email},
             Field{"password", "", &User::Password, field::kSecret},
             Field{"is_active", "isActive", &User::IsActive,
                   field::kOmitEmpty | field::kTrueAtInsert},
             Field{"role", "role", &User::Role},
             Field{"last_login_date", "lastLoginDate", &User::LastLoginDate});
};

nlohmann::ordered_json ToJSON(const User& u);

struct UserLOV {
  std::string Id;     // "id"
  std::string Name;   // "name"
  std::string Email;  // "email"
};

nlohmann::ordered_json ToJSON(const UserLOV& u);

}  // namespace tessarine::db
