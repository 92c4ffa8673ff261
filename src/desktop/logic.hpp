// The desktop shell's decisions that need no display: the click queue of a menu item, the
// proposed backup name, the version record and what the update window shows, and when the
// setup window's "Set" button is enabled. Each is tested without a window.
#pragma once

#include <condition_variable>
#include <ctime>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "core/message.hpp"

namespace tessarine::desktop {

// ---- click queue ----

// A menu item's clicks: a queue that holds at most one waiting click, and one worker thread
// that runs the action for each click taken, one after another. Offer never blocks: a click
// arriving while one already waits is dropped. The worker lives as long as the process (the
// queue is never closed); the object must therefore never be destroyed while the process
// runs (the tray keeps them for good).
class ClickQueue {
 public:
  explicit ClickQueue(std::function<void()> action);
  ~ClickQueue();
  ClickQueue(const ClickQueue&) = delete;
  ClickQueue& operator=(const ClickQueue&) = delete;

  // Puts one click into the queue; false when it was dropped. Thread-safe.
  bool Offer();

 private:
  void work();

  std::function<void()> action_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool waiting_ = false;  // guarded by mutex_: a click is in the queue
  bool stop_ = false;     // guarded by mutex_: tests end the worker by destroying the queue
  std::thread worker_;
};

// makeAction: a click queue of capacity one whose worker runs `action` for each click.
ClickQueue* makeAction(std::function<void()> action);

// ---- outcomes of a window's background work ----

// The result queue of the backup and root certificate windows: the first outcome put is
// taken by the window's closer; any later put returns at once and is dropped. Thread-safe.
class OutcomeQueue {
 public:
  // Offers an outcome ("" for success, else the error text); false when one was put before.
  bool Put(std::string outcome);
  // Waits for the first outcome.
  std::string Take();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<std::string> outcome_;  // guarded by mutex_
};

// ---- backup ----

// "tessarine_snapshot.2025_12_09.db" for 9 December 2025 (`local` is a local calendar time).
std::string ProposedBackupName(const std::tm& local);

// The not-supported outcome for a database type other than "sqlite".
core::Message BackupNotSupported(std::string_view dbType);

// ---- update check ----

struct AppVersion {
  std::string Version;            // "version"
  std::string PublishedAt;        // "publishedAt", "2024/03/01"
  std::time_t PublishedDate = 0;  // PublishedAt at midnight UTC; not serialised
};

// Decodes the version record and parses its publication date (four-digit year, two-digit
// month and day, separated by slashes). Returns the error text on failure: the JSON decoder's,
// or the date parser's (a missing or empty "publishedAt" fails). Other keys are ignored.
std::expected<AppVersion, std::string> validateVersion(std::string_view bytes);

// The not-available outcome of a version lookup answered with 404.
core::Message LatestVersionNotFound();

// A failed lookup as the person reads it: `message` in plain words, `detail` the technical
// cause (the transport's or the decoder's text), shown in smaller print; "" when none.
struct LookupError {
  std::string message;
  std::string detail;
};

// How a lookup failed.
enum class LookupFailure {
  kUnreachable,  // no connection (name not resolved, refused, network down)
  kTimedOut,     // the connection or the whole request took longer than its limit
  kInsecure,     // the server's certificate or the TLS handshake failed
  kNotFound,     // status 404: the not-available outcome
  kUnreadable,   // an answer came but is not the version record (or broke off)
};
LookupError DescribeLookupFailure(LookupFailure failure, std::string detail);

// What the update window shows for the running version and the lookup's result.
struct UpdateView {
  std::string message;      // the versionMessage label
  std::string detail;       // smaller print under it; "" for none
  std::string buttonLabel;  // "Visit ..."; "" shows no button
  bool buttonDisabled = false;
};
UpdateView MakeUpdateView(std::string_view running,
                          const std::expected<AppVersion, LookupError>& lookup,
                          std::string_view productPage);
// The window while the lookup runs.
UpdateView CheckingView();

// ---- setup ----

// Single sign-on through an OpenID Connect provider, as Setup edits it: config.json's
// members OIDC_ISSUER, OIDC_CLIENT_ID, OIDC_CLIENT_SECRET, OIDC_NAME, OIDC_SCOPES,
// OIDC_ADMIN_GROUPS and OIDC_GROUPS_CLAIM. The stored secret is never shown back: `secret`
// is what was typed ("" keeps the stored one), `clearSecret` removes it.
struct SsoValues {
  std::string issuer, clientId, secret, name, scopes, adminGroups, groupsClaim;
  bool clearSecret = false;
  bool operator==(const SsoValues&) const = default;
};

// The "Set" button is disabled when the client identifier is set and no editor differs from
// its setting; enabled otherwise.
struct SetupValues {
  std::string clientId, libraryURL, designerLibraryURL;
  // "off", "daily" or "weekly"; the folder of scheduled snapshots ("" = the default).
  std::string backupSchedule = "off", backupFolder;
  SsoValues sso;
  bool operator==(const SetupValues&) const = default;
};
bool SetupSetDisabled(const SetupValues& settings, const SetupValues& editors);
// What Setup's "Set" stored, said beside the button: "Stored: client identifier <id>, daily
// backups into <folder>, single sign-on through <issuer>." (or "no client identifier", "no
// automatic backups", "the default folder"), that library addresses apply to this run when
// one is given, and that single sign-on applies from the next start when `ssoChanged`. The
// client secret is never part of it.
std::string StoredNote(const SetupValues& stored, bool ssoChanged = false);

// The names of the single sign-on settings, in Setup's order.
inline constexpr const char* kSsoIssuer = "OIDC_ISSUER";
inline constexpr const char* kSsoClientId = "OIDC_CLIENT_ID";
inline constexpr const char* kSsoSecret = "OIDC_CLIENT_SECRET";
inline constexpr const char* kSsoName = "OIDC_NAME";
inline constexpr const char* kSsoScopes = "OIDC_SCOPES";
inline constexpr const char* kSsoAdminGroups = "OIDC_ADMIN_GROUPS";
inline constexpr const char* kSsoGroupsClaim = "OIDC_GROUPS_CLAIM";

// Whether the single sign-on settings may be stored: none at all (single sign-on off), or an
// issuer the service accepts (an absolute "https://" address, or "http://" to this machine:
// localhost, 127.x.x.x, [::1]; no user name, query or fragment) with a client identifier;
// the scopes, when given, include "openid"; no value holds a control character, and the
// identifiers, scopes and claim name no space or quote. Nothing when accepted, else why not,
// naming the field, as a sentence for the person.
std::expected<void, std::string> CheckSsoValues(const SsoValues& sso);
std::expected<void, std::string> CheckIssuerURL(std::string_view url);

// The config.json members that storing `editors` writes: every setting except those the
// environment sets (`fromEnvironment` names them; the environment wins when the service
// reads them), "" for one to remove; the secret only when one was typed (or is cleared).
std::map<std::string, std::string> SsoMembers(const SsoValues& editors,
                                              const std::set<std::string>& fromEnvironment);

// Whether a library address may be set: the browser of every user loads scripts from it.
// Accepted: an absolute "https://" address with a host, or "http://" to this machine
// (localhost, 127.x.x.x, [::1]); no user name or password in it, and only characters an
// address may carry (no spaces, quotes, angle brackets, backslashes or control characters).
// Nothing when accepted, else why not, as a sentence for the person.
std::expected<void, std::string> CheckLibraryURL(std::string_view url);
// A word of warning under an accepted library address, shown as it is typed: a plain
// "http://" address (loopback included) loads in some browsers only, because the product's
// page comes over HTTPS and WebKit browsers block plain-HTTP scripts on it. "" for none.
std::string LibraryURLWarning(std::string_view url);

// ---- colour scheme ----

// Whether windows are drawn dark, from what the desktop tells: the desktop portal's
// "color-scheme" (1 prefers dark, 2 prefers light, 0 or absent says nothing), then the GTK
// theme the tray menu and file dialogs are drawn with (the GTK_THEME variable when set, the
// "prefer dark" setting, a theme name containing "dark"). Light when nothing says dark.
bool PrefersDark(std::optional<unsigned> portalScheme, std::string_view gtkThemeVariable,
                 bool gtkPreferDark, std::string_view gtkThemeName);

// Whether a backup folder may be set: empty (the default folder) or an absolute path without
// control characters. Nothing when accepted, else why not, as a sentence for the person.
std::expected<void, std::string> CheckBackupFolder(std::string_view folder);

}  // namespace tessarine::desktop
