// The calling thread's request origin.
#include "core/request_origin.hpp"

namespace tessarine::core {

namespace {
// Each scope saves the thread's current address and puts it back when it ends, so nested scopes
// must end in reverse order.
thread_local std::string_view clientAddress;
}  // namespace

RequestOriginScope::RequestOriginScope(std::string_view address) : previous_(clientAddress) {
  clientAddress = address;
}

RequestOriginScope::~RequestOriginScope() { clientAddress = previous_; }

std::string_view CurrentClientAddress() { return clientAddress; }

}  // namespace tessarine::core
