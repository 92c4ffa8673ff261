// The guards of every API route. Each guard, on every request: reads the session cookie
// (401 when absent or unreadable), checks the double-submit CSRF token (403), applies its
// role test (400, "You do not have permission to access this functionality."), puts the
// user into the request's context and calls the handler. The database is not consulted:
// identity and role are those sealed in the cookie.
#pragma once

#include <functional>
#include <string>

#include "api/pipeline.hpp"
#include "core/session_user.hpp"
#include "identity/session_cookie.hpp"

namespace tessarine::identity {

// The permission refusal of the role tests (type "e", no code).
const core::Message& PermissionDenied();

using APIHandlerWithAdminSession = std::function<api::Result(http::Request&)>;
using APIJSONHandlerWithAdminSession = std::function<api::Result(http::Request&, const api::Body&)>;
using APIHandlerWithRoleSession = std::function<api::Result(http::Request&)>;
using APIHandlerWithSession = std::function<api::Result(http::Request&, const core::SessionUser&)>;
using APIJSONHandlerWithSession =
    std::function<api::Result(http::Request&, const api::Body&, const core::SessionUser&)>;
using APIWJSONHandlerWithSession = std::function<api::Result(
    http::Response&, http::Request&, const api::Body&, const core::SessionUser&)>;

class Guards {
 public:
  explicit Guards(const SessionSealer& sealer) : sealer_(sealer) {}

  // Each returns the guarded handler with the guard's test of the request's head, which the
  // pipeline runs before the body is read.
  // Role text exactly "admin".
  api::Guarded<api::JSONHandler> APIWithAdminSession(APIHandlerWithAdminSession h) const;
  api::Guarded<api::JSONReqHandler> APIJSONWithAdminSession(APIJSONHandlerWithAdminSession h) const;
  // HasRole(role).
  api::Guarded<api::JSONHandler> APIWithRoleSession(APIHandlerWithRoleSession h,
                                                    std::string role) const;
  // Any signed-in user.
  api::Guarded<api::JSONHandler> APIWithSession(APIHandlerWithSession h) const;
  api::Guarded<api::JSONReqHandler> APIJSONWithSession(APIJSONHandlerWithSession h) const;
  api::Guarded<api::JSONReqHandlerW> APIWJSONWithSession(APIWJSONHandlerWithSession h) const;

 private:
  enum class RoleTest { kNone, kAdmin, kRank };
  // Steps 1-4 for `req`; returns the user, or throws the refusal (core::ApiError).
  core::SessionUser admit(http::Request& req, RoleTest test, const std::string& role) const;
  // Steps 1-3 without touching the request; throws the refusal.
  core::SessionUser check(const http::Request& req, RoleTest test, const std::string& role) const;
  // The same tests on the head alone: true when admit would let the request through.
  std::function<bool(const http::Request&)> admits(RoleTest test, std::string role) const;

  const SessionSealer& sealer_;
};

}  // namespace tessarine::identity
