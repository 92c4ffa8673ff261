// Set-up tokens.
#include "identity/admin_setup.hpp"

#include <charconv>

#include "core/util.hpp"

namespace tessarine::identity {

namespace {
// Makes and checks set-up tokens that carry their own expiry, so neither function stores anything:
// NewSetupToken signs the decimal expiry under kPurpose, and SetupTokenValid signs the expiry text
// it received and compares. Both must use the same purpose and the exact same text, or no token
// verifies.
constexpr std::string_view kPurpose = "tessarine administrator set-up";

int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
}  // namespace

std::string NewSetupToken(const SessionSealer& sealer, std::chrono::system_clock::time_point now) {
  std::string expiry = std::to_string(unixSeconds(now + kSetupTokenLife));
  return expiry + "." + sealer.Sign(kPurpose, expiry);
}

bool SetupTokenValid(const SessionSealer& sealer, std::string_view token,
                     std::chrono::system_clock::time_point now) {
  size_t dot = token.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view expiry = token.substr(0, dot);
  int64_t seconds = 0;
  auto [end, ec] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), seconds);
  // from_chars stops at the first character that is not a digit, so "12x" would read as 12 without
  // the test of `end`.
  if (ec != std::errc() || end != expiry.data() + expiry.size()) return false;
  if (!core::ConstantTimeEquals(sealer.Sign(kPurpose, expiry), token.substr(dot + 1))) {
    return false;
  }
  return unixSeconds(now) < seconds;
}

}  // namespace tessarine::identity
