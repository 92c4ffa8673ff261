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
// session cannot be recorded. The session's CSRF token must come with it: without, 403 with
// the CSRF failure and a fresh token, and the session goes on. A request without a readable
// session has nothing to end: 200, nothing changed. The route checks the origin first.
void LogoutHandler(const SessionSealer& sealer, const AccountCheck& accounts, http::Request& req,
                   http::Response& res);

}  // namespace tessarine::identity
