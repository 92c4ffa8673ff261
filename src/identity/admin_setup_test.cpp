// Set-up tokens: made and checked under the session key, for 24 hours.
#include "identity/admin_setup.hpp"

#include <gtest/gtest.h>

namespace tessarine::identity {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using std::chrono::system_clock;

// Makes one token at a fixed time and runs it, along with altered copies, through SetupTokenValid
// under two keys and at several times. Each case differs from the valid one in a single respect,
// so a failure points at one check.
TEST(AdminSetupTest, TokensHoldForADayUnderTheirKeyOnly) {
  SessionSealer sealer(std::string(32, 'k')), other(std::string(32, 'o'));
  const auto t0 = system_clock::time_point(seconds(1'800'000'000));
  const std::string token = NewSetupToken(sealer, t0);
  // 1800000000 plus 24 hours of 3600 seconds is 1800086400.
  ASSERT_EQ(token.substr(0, token.find('.')), "1800086400");
  // The expiry is later but the signature still belongs to the old text, so only the signature
  // check can refuse it.
  std::string forged = "1900000000" + token.substr(token.find('.'));
  std::string flipped = token;
  // Picks a replacement that is sure to differ from the last character.
  flipped.back() = flipped.back() == 'a' ? 'b' : 'a';
  struct Case {
    std::string what, token;
    const SessionSealer* key;
    system_clock::time_point at;
    bool valid;
  };
  const Case cases[] = {
      {"at once", token, &sealer, t0, true},
      {"a second before it ends", token, &sealer, t0 + hours(24) - seconds(1), true},
      {"when it ends", token, &sealer, t0 + hours(24), false},
      {"another key", token, &other, t0, false},
      {"a later expiry with the old signature", forged, &sealer, t0, false},
      {"a changed signature", flipped, &sealer, t0, false},
      {"no signature", token.substr(0, token.find('.') + 1), &sealer, t0, false},
      {"no expiry", token.substr(token.find('.')), &sealer, t0, false},
      {"empty", "", &sealer, t0, false},
      {"not a number", "soon" + token.substr(token.find('.')), &sealer, t0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetupTokenValid(*c.key, c.token, c.at), c.valid) << c.what;
  }
}

}  // namespace
}  // namespace tessarine::identity
