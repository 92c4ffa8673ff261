// Server limits from the environment.
#include "app/server_limits.hpp"

#include <optional>

#include "core/settings_table.hpp"
#include "http/middleware.hpp"

namespace tessarine::app {

namespace {

size_t limit(const core::Environment& env, std::string_view name) {
  return static_cast<size_t>(core::WholeSetting(env, name));
}

}  // namespace

void ApplyServerLimits(const core::Environment& env, http::ServerOptions& options) {
  options.bodyBudget = limit(env, "TESSARINE_BODY_BUDGET");
  options.anonymousBodyBudget = limit(env, "TESSARINE_ANONYMOUS_BODY_BUDGET");
  options.minTransferRate = limit(env, "TESSARINE_MIN_TRANSFER_RATE");
  options.transferGrace = std::chrono::seconds(limit(env, "TESSARINE_TRANSFER_GRACE"));
  options.maxInflateRatio = limit(env, "TESSARINE_MAX_INFLATE_RATIO");
  // Unset: the server works them out from the host's open-files limit.
  if (auto v = core::WholeSettingIfSet(env, "TESSARINE_MAX_CONNECTIONS")) {
    options.maxConnections = static_cast<size_t>(*v);
  }
  if (auto v = core::WholeSettingIfSet(env, "TESSARINE_MAX_CONNECTIONS_PER_ADDRESS")) {
    options.maxConnectionsPerAddress = static_cast<size_t>(*v);
  }
  // A trusted proxy carries many clients: its connections are not capped as one, and each
  // request counts against the client it names. (A list that does not parse has ended
  // start-up already, where the router's middleware reads it.)
  try {
    auto trusted =
        std::make_shared<http::TrustedProxies>(http::TrustedProxies::Parse(core::TextSetting(env, "TRUSTED_PROXIES")));
    if (!trusted->Empty()) {
      options.trustedPeer = [trusted](const std::string& a) { return trusted->Contains(a); };
      options.forwardedClient = [trusted](const http::Request& req) {
        return http::ForwardedClient(*trusted, req);
      };
    }
  } catch (const std::invalid_argument&) {
  }
}

std::function<bool(const http::Request&)> SignedInTest(const identity::SessionSealer& sealer) {
  return [&sealer](const http::Request& req) {
    // Only whether the read throws matters; its result is dropped.
    try {
      sealer.ReadSessionCookie(req);
      return true;
    } catch (...) {
      return false;
    }
  };
}

}  // namespace tessarine::app
