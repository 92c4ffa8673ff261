// Handlers of the recent routes.
#include "service/routes.hpp"

namespace tessarine::service {

void SetupRecentHandlers(http::Router&, const Deps&) {}

}  // namespace tessarine::service
