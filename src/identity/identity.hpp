// Log-out (the route is registered with the others, in the service layer).
#pragma once

#include "api/pipeline.hpp"
#include "http/router.hpp"
#include "identity/account_check.hpp"
#include "identity/google.hpp"
#include "identity/session_cookie.hpp"

namespace tessarine::identity {

// POST: when the request carries a readable session, ends it (its cookie is refused from
// then on, on every instance sharing the database) and expires the session and CSRF
// cookies. Status 200 with an empty body; 500 (cookies still expired) when the end of the
// session cannot be recorded. No cross-origin or CSRF check.
void LogoutHandler(const SessionSealer& sealer, const AccountCheck& accounts, http::Request& req,
                   http::Response& res);

}  // namespace tessarine::identity
