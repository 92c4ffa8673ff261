// Reading one request from raw bytes exactly as a connection of the HTTP server does: the
// same parser, limits and request building. For the fuzz targets and the parser's tests.
#pragma once

#include <string_view>

#include "http/server.hpp"
#include "http/types.hpp"

namespace tessarine::http {

namespace detail {

// One request read from `wire` exactly as a connection reads it (same parser, limits and
// request building), for the fuzz targets. `status` is 0 when a whole request was read, -1
// when the input ended before any of it (the connection closes without a reply), else the
// status of the error reply the connection sends before closing; `request` is filled only
// when it is 0. Bytes after the first request are ignored.
struct ParsedRequest {
  int status = 0;
  Request request;
  bool keepAlive = false;
};
ParsedRequest ParseRequest(std::string_view wire, const ServerOptions& options);

}  // namespace detail

}  // namespace tessarine::http
