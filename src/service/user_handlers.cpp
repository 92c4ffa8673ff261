// Handlers of the user routes.
#include "service/routes.hpp"

namespace tessarine::service {

void SetupUserHandlers(http::Router&, const Deps&) {}

}  // namespace tessarine::service
