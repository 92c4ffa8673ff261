// The signed-in user a request carries, the system role vocabulary and the context key under
// which the user travels from the guards down to the domain and database code. (It sits in
// core because the entity stamps in db/ read it; api/ and identity/ build on it.)
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"

namespace tessarine::core {

struct SessionUser {
  std::string Id;
  std::string Name;
  std::string Role;
  std::string Email;
  bool EmailVerified = false;  // never serialised
  std::string Iid;             // never serialised

  // True when `role` is one of "viewer" < "editor" < "manager" < "admin" and Role has that
  // rank or a higher one. Exact, case-sensitive comparison.
  bool HasRole(std::string_view role) const;
  bool IsAdmin() const { return HasRole("admin"); }
  bool IsManager() const { return HasRole("manager"); }
  bool IsEditor() const { return HasRole("editor"); }
  bool IsViewer() const { return HasRole("viewer"); }
};

// Rank 1..4 of a system role text, 0 for anything else.
int RoleRank(std::string_view role);

// {"id","name","role","email"} in this order, always all four.
nlohmann::ordered_json ToJSON(const SessionUser& user);
// Reads the four members (missing ones stay empty); throws nlohmann::json::exception when a
// member is not a string.
SessionUser SessionUserFromJSON(const nlohmann::json& j);

extern const ContextKey UserContextKey;

// A context carrying `user`, derived from `parent` (or an empty root).
Context WithUserContext(SessionUser user, const Context& parent = Context());
// The user of the nearest WithUserContext, or nullptr.
const SessionUser* SessionUserFromContext(const Context& ctx);

}  // namespace tessarine::core
