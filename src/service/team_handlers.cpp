// Handlers of the team routes.
#include "service/routes.hpp"

namespace tessarine::service {

void SetupTeamHandlers(http::Router&, const Deps&) {}

}  // namespace tessarine::service
