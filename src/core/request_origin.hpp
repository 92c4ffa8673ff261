// Where the request that the calling thread serves comes from: its client's address (after
// the trusted-proxy rule). The audit trail records it with every event the request causes,
// whichever scope the operation runs with. A request runs on one thread from its head to its
// reply, so the value is kept per thread, as the log's request id is.
#pragma once

#include <string_view>

namespace tessarine::core {

// The client address of the calling thread's request while the object lives; nests.
// `address` must outlive the object (it is the request's own member).
class RequestOriginScope {
 public:
  explicit RequestOriginScope(std::string_view address);
  ~RequestOriginScope();
  RequestOriginScope(const RequestOriginScope&) = delete;
  RequestOriginScope& operator=(const RequestOriginScope&) = delete;

 private:
  std::string_view previous_;
};

// The address of the calling thread's request ("ip" or "ip:port"), or "" outside a request
// (start-up, sweeps).
std::string_view CurrentClientAddress();

}  // namespace tessarine::core
