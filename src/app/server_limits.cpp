// Server limits from the environment.
#include "app/server_limits.hpp"

#include <optional>

#include "core/settings_parse.hpp"
#include "http/middleware.hpp"

namespace tessarine::app {

namespace {

// Every limit is a whole number; none needs more than 2^48.
std::optional<size_t> number(const core::Environment& env, std::string_view name) {
  auto v = core::ParseWholeSetting(env, name, 0, int64_t{1} << 48);
  if (!v) return std::nullopt;
  return static_cast<size_t>(*v);
}

}  // namespace

void ApplyServerLimits(const core::Environment& env, http::ServerOptions& options) {
  if (auto v = number(env, "TESSARINE_BODY_BUDGET")) options.bodyBudget = *v;
  if (auto v = number(env, "TESSARINE_ANONYMOUS_BODY_BUDGET")) options.anonymousBodyBudget = *v;
  if (auto v = number(env, "TESSARINE_MIN_TRANSFER_RATE")) options.minTransferRate = *v;
  if (auto v = number(env, "TESSARINE_TRANSFER_GRACE")) {
    options.transferGrace = std::chrono::seconds(*v);
  }
  if (auto v = number(env, "TESSARINE_MAX_INFLATE_RATIO")) options.maxInflateRatio = *v;
  if (auto v = number(env, "TESSARINE_MAX_CONNECTIONS")) options.maxConnections = *v;
  if (auto v = number(env, "TESSARINE_MAX_CONNECTIONS_PER_ADDRESS")) {
    options.maxConnectionsPerAddress = *v;
  }
  // A trusted proxy carries many clients: its connections are not capped as one, and each
  // request counts against the client it names. (A list that does not parse has ended
  // start-up already, where the router's middleware reads it.)
  try {
    auto trusted =
        std::make_shared<http::TrustedProxies>(http::TrustedProxies::Parse(env.Get("TRUSTED_PROXIES")));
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
    try {
      sealer.ReadSessionCookie(req);
      return true;
    } catch (...) {
      return false;
    }
  };
}

}  // namespace tessarine::app
