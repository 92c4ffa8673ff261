// Handlers of the dev routes.
#include "service/routes.hpp"

namespace tessarine::service {

void SetupDevHandlers(http::Router&, const Deps&) {}

}  // namespace tessarine::service
