// The middleware every request passes, in this order: request identifier, real client
// address, access log line on the plain logger, recoverer.
#pragma once

#include "http/types.hpp"

namespace tessarine::http {

// Gives each request an identifier: the incoming "X-Request-Id" when present, else
// "<host>/<random>-<counter>".
Middleware RequestID();
// Replaces the remote address with "True-Client-IP", "X-Real-IP" or the first entry of
// "X-Forwarded-For", when present.
Middleware RealIP();
// One line per request on the plain logger: id, method, full URL (with `scheme`, "http" or
// "https": the listener's), protocol, client address, status, bytes written and duration.
// The value of a "credential" query parameter is written as "***".
Middleware AccessLog(std::string_view scheme = "http");
// Turns an exception escaping a handler into status 500 with an empty body; the exception
// and the stack are logged. The service keeps running.
Middleware Recoverer();

}  // namespace tessarine::http
