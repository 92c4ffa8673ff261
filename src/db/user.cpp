// The account record's table, insert hook and JSON forms, from its declared fields.
#include "db/user.hpp"

#include "db/record_fields.hpp"

namespace tessarine::db {

const TableDef<User>& User::Table() {
  static const auto table = TableFromFields<User>("user");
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

nlohmann::ordered_json ToJSON(const User& u) { return RecordToJSON(u); }

nlohmann::ordered_json ToJSON(const UserLOV& u) {
  nlohmann::ordered_json j;
  j["id"] = u.Id;
  j["name"] = u.Name;
  j["email"] = u.Email;
  return j;
}

}  // namespace tessarine::db
