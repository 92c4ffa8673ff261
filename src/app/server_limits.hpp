// The server's limits against clients that hold more than their share (body budget and its
// anonymous part, minimum transfer rate, connections per address), read from the
// environment so that an operator, and the tests with shortened limits, can set them.
#pragma once

#include <functional>

#include "core/settings.hpp"
#include "http/server.hpp"
#include "identity/session_cookie.hpp"

namespace tessarine::app {

// Sets in `options` these variables' values, or their declared defaults when unset (a whole
// number; units in the name's meaning; the two connection caps stay the server's own, worked
// out from the host, when unset):
//   TESSARINE_BODY_BUDGET            bytes of request bodies held at once
//   TESSARINE_ANONYMOUS_BODY_BUDGET  of those, bytes held by requests not signed in
//   TESSARINE_MIN_TRANSFER_RATE      bytes a second a body or reply must keep (0: none)
//   TESSARINE_TRANSFER_GRACE         seconds before the rate counts
//   TESSARINE_MAX_INFLATE_RATIO      decoded bytes per encoded byte of a compressed body
//   TESSARINE_MAX_CONNECTIONS        connections at once
//   TESSARINE_MAX_CONNECTIONS_PER_ADDRESS  connections from one address at once
// and, from TRUSTED_PROXIES, which peers are proxies whose clients are counted apart.
// Ends the process with status 1 (a line naming the variable and the value) for a value
// that is not a whole number (core/settings_table.hpp).
void ApplyServerLimits(const core::Environment& env, http::ServerOptions& options);

// The server's test of a signed-in request (ServerOptions::signedIn): its session cookie
// opens. `sealer` must outlive the server.
std::function<bool(const http::Request&)> SignedInTest(const identity::SessionSealer& sealer);

}  // namespace tessarine::app
