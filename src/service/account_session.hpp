// Helpers shared by the account handlers of the "/user" and "/dev" groups.
#pragma once

#include "api/pipeline.hpp"
#include "core/context.hpp"
#include "core/session_user.hpp"
#include "db/db.hpp"
#include "db/user.hpp"
#include "identity/session_cookie.hpp"
#include "service/request_scope.hpp"

namespace tessarine::service {

// The SessionUser of `account` (Id, Name, Role, Email), written as the session cookie and a
// fresh CSRF cookie.
inline core::SessionUser writeSession(http::Response& res, const identity::SessionSealer& sealer,
                                      const db::User& account) {
  core::SessionUser user{account.Id, account.Name, account.Role, account.Email, false, ""};
  sealer.WriteSession(res, user);
  return user;
}

}  // namespace tessarine::service
