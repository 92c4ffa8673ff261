// The account record's table, insert hook and JSON forms.
#include "db/user.hpp"

namespace tessarine::db {

// Maps account fields to table columns, completes the creator on insert and builds the JSON forms.
// The table definition is built on the first call and shared by later ones. ToJSON names its keys
// one by one, so a new column stays out of the JSON until it is added there too.
const TableDef<User>& User::Table() {
  // The SQLite column order of the `user` table.
  static const auto table = MakeTable<User>(
      "user", {Col<User>("iid", &User::Iid), Col<User>("name", &User::Name),
               Col<User>("email", &User::Email),
               Col<User>("password", &User::Password, ColumnFlag::kSecret),
               ColDefault<User>("is_active", &User::IsActive, true),
               Col<User>("last_login_date", &User::LastLoginDate), Col<User>("role", &User::Role)});
  return table;
}

void User::BeforeCreate(Statement& stmt) {
  Entity::BeforeCreate(stmt);
  // A creator that is already set leaves the updater alone as well.
  if (CreatedById.empty()) {
    CreatedById = Id;
    UpdatedById = Id;
  }
}

nlohmann::ordered_json ToJSON(const User& u) {
  nlohmann::ordered_json j;
  EntityToJSON(u, j);
  j["name"] = u.Name;
  j["email"] = u.Email;
  if (u.IsActive) j["isActive"] = *u.IsActive;
  j["role"] = u.Role;
  // Both arms are wrapped because the conditional operator needs one common type.
  j["lastLoginDate"] = u.LastLoginDate ? nlohmann::ordered_json(FormatJSONTime(*u.LastLoginDate))
                                       : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json ToJSON(const UserLOV& u) {
  nlohmann::ordered_json j;
  j["id"] = u.Id;
  j["name"] = u.Name;
  j["email"] = u.Email;
  return j;
}

}  // namespace tessarine::db
