// The one-time set-up address of an installation that has no active administrator: a token
// signed with the session key (so every instance sharing that key accepts it), valid for
// 24 hours; it is spent once an administrator exists.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "identity/session_cookie.hpp"

namespace tessarine::identity {

inline constexpr std::chrono::hours kSetupTokenLife{24};

// A new token, "<expiry in seconds since the Unix epoch>.<signature>", valid from `now` for
// kSetupTokenLife. Throws std::runtime_error when signing fails.
std::string NewSetupToken(const SessionSealer& sealer, std::chrono::system_clock::time_point now);

// True when `token` was made by NewSetupToken under this session key and has not expired
// at `now` (signatures compared in constant time).
bool SetupTokenValid(const SessionSealer& sealer, std::string_view token,
                     std::chrono::system_clock::time_point now);

}  // namespace tessarine::identity
