// The guards of every API route. Each guard, on every request: reads the session cookie
// (401 when absent or unreadable), checks the double-submit CSRF token (403), takes the
// account as it is now (401 when it is gone or inactive, or the session was ended by
// log-out; the role is the account's current one, AccountCheck), applies its role test
// (400, "You do not have permission to access this functionality."), puts the user into the
// request's context and calls the handler.
// A request that carries "Authorization: Bearer tsr_..." is admitted by its API token instead
// of a session (no CSRF token: no browser sends the header by itself): it acts as the
// token's owner as the account is now, a "read" token on GET and HEAD only. An unknown,
// expired or revoked token, or one whose owner is inactive, is refused as login-required.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "api/pipeline.hpp"
#include "core/session_user.hpp"
#include "identity/account_check.hpp"
#include "identity/session_cookie.hpp"

namespace tessarine::identity {

// The permission refusal of the role tests (type "e", no code).
const core::Message& PermissionDenied();
// "token_read_only": a read token used on a route that changes something.
core::Message TokenReadOnly();
// The token of the request's "Authorization: Bearer <token>" header (the scheme in any
// case), or nullopt when it has no such header.
std::optional<std::string_view> BearerToken(const http::Request& req);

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
  // Both must outlive the guards.
  Guards(const SessionSealer& sealer, const AccountCheck& accounts)
      : sealer_(sealer), accounts_(accounts) {}

  // The signed-in user of `req` as the account is now (session cookie, then AccountCheck on
  // the request's database), without the CSRF or role tests; throws the refusal.
  core::SessionUser CurrentUser(const http::Request& req) const;
  // Who asks on a route open to everyone that treats a signed-in caller apart (the making of
  // an account): the user of an API token (refused as CurrentUser refuses it), or of a live
  // session, which must then come with its CSRF header (CSRFError() otherwise); nullopt
  // for a request without a session, or whose session lapsed or ended.
  std::optional<core::SessionUser> SignedInCaller(const http::Request& req) const;
  const AccountCheck& Accounts() const { return accounts_; }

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
  // The same tests on the head alone, on the server's I/O thread, so without the database:
  // false only when admit is certain to refuse (the account's state is taken from what
  // AccountCheck already knows; when it knows nothing fresh, the role test waits for admit).
  std::function<bool(const http::Request&)> admits(RoleTest test, std::string role) const;
  static bool allowed(const core::SessionUser& user, RoleTest test, const std::string& role);

  const SessionSealer& sealer_;
  const AccountCheck& accounts_;
};

}  // namespace tessarine::identity
