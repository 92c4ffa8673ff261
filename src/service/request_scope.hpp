// The domain scope of a request: the database the service opened and the signed-in user
// that the guard put into the request's context.
#pragma once

#include "domain/scope.hpp"
#include "http/types.hpp"

namespace tessarine::service {

// The request's database acting for its signed-in user (if any).
inline domain::Scope RequestScope(const http::Request& req) {
  return domain::Scope::FromContext(req.ctx);
}

// The request's database acting for no one (sign-up and log-in: the account stamps itself).
inline domain::Scope noUser(const http::Request& req) {
  return domain::Scope::For(RequestScope(req).DB().database(), nullptr);
}

}  // namespace tessarine::service
