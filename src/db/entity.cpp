// The entity head: identifiers, hooks, the version check and the head's JSON forms (from its
// declared fields).
#include "db/entity.hpp"

#include "core/util.hpp"
#include "db/record_fields.hpp"

namespace tessarine::db {

// Makes identifiers and prepares an entity head for writing and for JSON. The record helpers run
// BeforeSave and then, for an insert, BeforeCreate on one shared Statement, whose column list adds
// to the columns an update names. The JSON forms both follow kEntityFields.
std::string Eid() {
  std::string b = core::RandomBytes(16);
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return core::HexEncode(b);
}

const core::Message& VersionMismatch() {
  static const core::Message m = core::Refuse(core::Refusal::kVersionMismatch);
  return m;
}

void Statement::SetColumn(std::string_view column) {
  for (const auto& c : set_) {
    if (c == column) return;
  }
  set_.emplace_back(column);
}

void Entity::ValidateVersion(uint64_t version) const {
  if (version != Version) throw core::ApiError(VersionMismatch());
}

void Entity::BeforeSave(Statement& stmt) {
  if (const auto* user = stmt.User()) {
    UpdatedById = user->Id;
    stmt.SetColumn("updated_by_id");
  }
  // Raised in memory before the SQL runs, so a new record goes from 0 to 1 and Versioned must take
  // the old value beforehand.
  Version += 1;
  stmt.SetColumn("version");
}

void Entity::BeforeCreate(Statement& stmt) {
  // No SetColumn here: an insert writes every column of the table.
  Id = Eid();
  if (const auto* user = stmt.User()) CreatedById = user->Id;
}

void EntityToJSON(const Entity& e, nlohmann::ordered_json& out) {
  FieldsToJSON(e, kEntityFields, out);
}

void EntityFromJSON(const nlohmann::json& in, Entity& e) {
  if (!in.is_object()) throw core::ApiError(core::InvalidInput("not an object"));
  FieldsFromJSON(in, e, kEntityFields);
}

std::string QuoteName(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

}  // namespace tessarine::db
