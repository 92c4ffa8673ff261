// Handlers of the schema routes.
#include "service/routes.hpp"

namespace tessarine::service {

void SetupSchemaHandlers(http::Router&, const Deps&) {}

}  // namespace tessarine::service
