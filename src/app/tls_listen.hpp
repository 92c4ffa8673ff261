// The HTTPS listener: at every launch a fresh server certificate for "localhost" from the
// local certificate authority, served with TLS on the given address.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "app/service.hpp"
#include "tls/server_context.hpp"

namespace tessarine::app {

// Opens the TCP listener on `address` ("localhost:4443"), then serves `serving` over TLS with
// `certificate` (chain: the server certificate alone; ALPN "http/1.1"; TCP keep-alive with a
// 180-second period on every accepted connection) on background threads, with the limits
// `env` sets (ApplyServerLimits) and `signedIn` telling signed-in requests apart for the
// body budget (ServerOptions::signedIn). Returns the running server, or the listen error
// with nothing started.
std::expected<ServerHandle, std::string> ListenAndServeTLSKeyPair(
    const std::string& address, Serving serving, const tls::TLSCertificate& certificate,
    std::function<void(int)> acceptObserver = {}, const core::Environment& env = {},
    std::function<bool(const http::Request&)> signedIn = {});

// The TLSListenHook of the desktop build: GenerateTLSCertificate (publishing RootCertPath),
// then ListenAndServeTLSKeyPair.
std::expected<ServerHandle, std::string> TLSListenHook(const std::string& address,
                                                       Serving serving, Runtime& rt);

}  // namespace tessarine::app
