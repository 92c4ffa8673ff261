// The route groups of the JSON API under "/view/api". Each Setup function registers its
// group's routes on the router it is given (already mounted at the group's path, except
// SetupRecentHandlers, which registers on the "/view/api" router itself). Handlers stay thin:
// decode and check input, call one domain operation, return its value.
#pragma once

#include <chrono>

#include "api/pipeline.hpp"
#include "core/settings.hpp"
#include "http/router.hpp"
#include "identity/guards.hpp"
#include "identity/session_cookie.hpp"

namespace tessarine::db {
class Database;
}

namespace tessarine::service {

// What handlers need; everything outlives every request.
struct Deps {
  core::Settings& settings;
  const api::Pipeline& pipeline;
  const identity::Guards& guards;
  const identity::SessionSealer& sealer;
  db::Database& db;
};

void SetupSchemaHandlers(http::Router& schema, const Deps& deps);      // "/schema"
void SetupDevHandlers(http::Router& dev, const Deps& deps);            // "/dev", development only
void SetupRecentHandlers(http::Router& api, const Deps& deps);         // "/recent/add"
void SetupUserHandlers(http::Router& user, const Deps& deps);          // "/user"
void SetupTeamHandlers(http::Router& team, const Deps& deps);          // "/team"
void SetupWorkbookHandlers(http::Router& workbook, const Deps& deps);  // "/workbook"

// "/healthz" and "/readyz" on the top-level router, outside the API: no session. "/readyz"
// answers 503 when a "SELECT 1" fails or takes longer than `limit`.
inline constexpr const char* kHealthPaths[] = {"/healthz", "/readyz"};
void SetupHealthHandlers(http::Router& root, db::Database& db, std::chrono::milliseconds limit);

}  // namespace tessarine::service
