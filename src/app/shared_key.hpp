// The session key that the instances on one server database share: checked at start, so that
// an instance sealing cookies with another key than the others refuses to start instead of
// signing everyone out.
#pragma once

namespace tessarine::core {
struct Settings;
}
namespace tessarine::db {
class Database;
}
namespace tessarine::identity {
class SessionSealer;
}

namespace tessarine::app {

// On a server database ("mysql"): ends start-up (log::Fatal, one line why) when
// SECURE_SESSION_KEY is not set, or when the fingerprint of `sealer`'s key (an HMAC under
// it, which does not reveal it) differs from the one the first instance recorded in the
// table service_meta; records it when none is there. Nothing on SQLite, whose key lives in
// the configuration folder beside the file. Call once the schema is current.
void CheckSharedSessionKey(const core::Settings& settings, db::Database& db,
                           const identity::SessionSealer& sealer);

}  // namespace tessarine::app
