// HTTPS listener.
#include "app/tls_listen.hpp"

#include "app/server_limits.hpp"
#include "core/log.hpp"

namespace tessarine::app {

std::expected<ServerHandle, std::string> ListenAndServeTLSKeyPair(
    const std::string& address, Serving serving, const tls::TLSCertificate& certificate,
    std::function<void(int)> acceptObserver, const core::Environment& env,
    std::function<bool(const http::Request&)> signedIn) {
  auto ctx = tls::MakeServerContext(certificate.Server);
  if (!ctx) return std::unexpected(ctx.error());
  // Splits at the last colon, so "localhost:4443" gives host "localhost" and port "4443";
  // `address` must contain a colon.
  size_t colon = address.rfind(':');
  http::ServerOptions options;
  options.host = address.substr(0, colon);
  options.port = address.substr(colon + 1);
  options.tcpKeepAliveSeconds = 180;
  options.mayBlock = MayBlock;
  options.bodyRule = std::move(serving.bodyRule);
  options.tlsContext = ctx->release();  // the server adopts the context
  options.acceptObserver = std::move(acceptObserver);
  ApplyServerLimits(env, options);
  options.signedIn = std::move(signedIn);
  // The options and the handler are moved into the server here, so every option must be set above
  // this line.
  auto server = std::make_shared<http::Server>(std::move(options), std::move(serving.handler));
  // Listen runs before Start so that a failed bind comes back as the error; the server is then
  // dropped without having been started.
  if (std::string err = server->Listen(); !err.empty()) return std::unexpected(err);
  server->Start();
  return server;
}

std::expected<ServerHandle, std::string> TLSListenHook(const std::string& address,
                                                       Serving serving, Runtime& rt) {
  tls::TLSCertificate cert = tls::GenerateTLSCertificate(rt.settings);
  // Published before listening, so the path is set even when the listen below fails.
  rt.settings.RootCertPath.Set(cert.RootCertPath.string());
  // The empty braces mean no accept observer. `rt.sealer` is dereferenced here, so it must be set
  // before this hook runs.
  return ListenAndServeTLSKeyPair(address, std::move(serving), cert, {}, rt.settings.env,
                                  SignedInTest(*rt.sealer));
}

}  // namespace tessarine::app
