// The shared session key's check at start on a server database.
#include "app/shared_key.hpp"

#include <optional>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "core/settings_table.hpp"
#include "db/db.hpp"
#include "identity/session_cookie.hpp"

namespace tessarine::app {

namespace {

constexpr std::string_view kFingerprintName = "session_key_fingerprint";

// An empty optional means that no row has been recorded yet, which is the one case in which the
// caller inserts its own.
std::optional<std::string> storedFingerprint(const db::Handle& h) {
  std::optional<std::string> out;
  h.Query("SELECT `value` FROM `service_meta` WHERE `name` = ?", {std::string(kFingerprintName)},
          [&](const db::Row& r) { out = r.Text(0); });
  return out;
}

}  // namespace

void CheckSharedSessionKey(const core::Settings& settings, db::Database& db,
                           const identity::SessionSealer& sealer) {
  if (!db.Dialect().IsServer()) return;
  if (core::TextSetting(settings.env, "SECURE_SESSION_KEY").empty()) {
    log::Fatal(
        "SECURE_SESSION_KEY is not set: every instance on a server database must seal sessions "
        "with the same key (make one with: openssl rand -hex 32)");
  }
  // Both inputs are fixed, so the result varies with the key alone and instances can compare it.
  // Changing either string would make it differ from rows already stored, and start-up would end
  // despite an unchanged key.
  const std::string mine = sealer.Sign("session key fingerprint", "tessarine");
  std::optional<std::string> theirs;
  try {
    theirs = storedFingerprint(db.Root());
    if (!theirs) {
      // A plain INSERT, so that a concurrent start shows up as a duplicate key; overwriting the
      // row instead would hide a differing key.
      db.Root().Exec("INSERT INTO `service_meta` (`name`, `value`) VALUES (?, ?)",
                     {std::string(kFingerprintName), mine});
      return;
    }
  } catch (const db::DbError& e) {
    // Another instance, starting at the same moment, recorded its key first.
    if (!e.IsDuplicateKey()) {
      log::Fatalf("cannot compare the session key with the other instances': {}", e.what());
    }
    // If A and B both find no row and A inserts first, B lands here, reads A's fingerprint and
    // still goes through the comparison below.
    theirs = storedFingerprint(db.Root());
  }
  if (theirs && *theirs != mine) {
    log::Fatal(
        "SECURE_SESSION_KEY differs from the key of the other instances on this database (their "
        "fingerprint is in the table service_meta): give every instance the same key; to change "
        "it, stop every instance and delete the row 'session_key_fingerprint' first");
  }
}

}  // namespace tessarine::app
