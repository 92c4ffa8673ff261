// Server limits from the environment.
#include "app/server_limits.hpp"

#include <charconv>
#include <optional>

#include "core/log.hpp"

namespace tessarine::app {

namespace {

std::optional<size_t> number(const core::Environment& env, std::string_view name) {
  std::string text = env.Get(name);
  if (text.empty()) return std::nullopt;
  size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    log::Fatalf("{}: \"{}\" is not a whole number", name, text);
  }
  return value;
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
