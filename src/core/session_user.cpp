// Session user roles and the user context.
#include "core/session_user.hpp"

namespace tessarine::core {

// Its address is what WithUserContext stores under and SessionUserFromContext looks up, so both
// must use this one object.
const ContextKey UserContextKey{"user"};

int RoleRank(std::string_view role) {
  if (role == "viewer") return 1;
  if (role == "editor") return 2;
  if (role == "manager") return 3;
  if (role == "admin") return 4;
  return 0;
}

// Without the want > 0 test an unknown `role` would rank 0 and every user would pass. A "manager"
// (3) passes for "editor" (2) but not for "admin" (4).
bool SessionUser::HasRole(std::string_view role) const {
  int want = RoleRank(role);
  return want > 0 && RoleRank(Role) >= want;
}

nlohmann::ordered_json ToJSON(const SessionUser& user) {
  nlohmann::ordered_json j;
  j["id"] = user.Id;
  j["name"] = user.Name;
  j["role"] = user.Role;
  j["email"] = user.Email;
  return j;
}

SessionUser SessionUserFromJSON(const nlohmann::json& j) {
  SessionUser u;
  // A null member counts as missing and leaves the field empty; get throws for other values that
  // are not strings.
  auto read = [&](const char* key, std::string& out) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<std::string>();
  };
  read("id", u.Id);
  read("name", u.Name);
  read("role", u.Role);
  read("email", u.Email);
  return u;
}

Context WithUserContext(SessionUser user, const Context& parent) {
  return parent.With(&UserContextKey, std::move(user));
}

const SessionUser* SessionUserFromContext(const Context& ctx) {
  return ctx.Get<SessionUser>(&UserContextKey);
}

}  // namespace tessarine::core
