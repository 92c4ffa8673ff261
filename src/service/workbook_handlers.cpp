// Handlers of the workbook routes.
#include "service/routes.hpp"

namespace tessarine::service {

void SetupWorkbookHandlers(http::Router&, const Deps&) {}

}  // namespace tessarine::service
