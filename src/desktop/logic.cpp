// Click queues, backup names, version records and the windows' small rules.
#include "desktop/logic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace tessarine::desktop {

// Holds the windows' rules apart from drawing: a click queue with its own worker thread, a
// one-time handover of an outcome, and functions that check or phrase values. The constructor
// starts work() at once, so the mutex, the condition and both flags must be declared before
// worker_ to exist when the thread runs. The address checks build on each other: CheckSsoValues
// calls CheckIssuerURL, which calls CheckLibraryURL. A version lookup ends as an AppVersion or a
// LookupError, and MakeUpdateView turns either into what the window shows.
ClickQueue::ClickQueue(std::function<void()> action)
    : action_(std::move(action)), worker_([this] { work(); }) {}

// Setting stop_ under the lock keeps the worker from missing it between testing its condition and
// falling asleep. The join waits for a running action to finish; a click still waiting is dropped,
// because work() tests stop_ first.
ClickQueue::~ClickQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

// Returns false when a click is already waiting. Of three clicks during idle and a long action,
// the first runs, the second waits once the first is taken, and the third is refused.
bool ClickQueue::Offer() {
  {
    std::lock_guard lock(mutex_);
    if (waiting_) return false;
    waiting_ = true;
  }
  wake_.notify_one();
  return true;
}

void ClickQueue::work() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // The condition is tested before sleeping, so a click offered before the thread got here is
      // not lost, and a spurious wake-up goes back to waiting.
      wake_.wait(lock, [this] { return waiting_ || stop_; });
      if (stop_) return;
      // Taking the click frees the queue's one place for the next.
      waiting_ = false;
    }
    // Runs without the lock, so Offer can queue the next click meanwhile. The action must not
    // throw: an exception leaving this thread would end the process.
    action_();
  }
}

ClickQueue* makeAction(std::function<void()> action) {
  return new ClickQueue(std::move(action));  // kept for the life of the process
}

// The first outcome wins; later ones are refused and change nothing.
bool OutcomeQueue::Put(std::string outcome) {
  {
    std::lock_guard lock(mutex_);
    if (outcome_) return false;
    outcome_ = std::move(outcome);
  }
  ready_.notify_all();
  return true;
}

// Blocks until there is an outcome, then returns a copy and leaves the original in place. Further
// calls therefore return the same text at once, and Put goes on refusing.
std::string OutcomeQueue::Take() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return outcome_.has_value(); });
  return *outcome_;
}

std::string ProposedBackupName(const std::tm& local) {
  // std::tm counts years from 1900 and months from 0: tm_year 124, tm_mon 2 and tm_mday 1 give
  // tessarine_snapshot.2024_03_01.db.
  return fmt::format("tessarine_snapshot.{:04}_{:02}_{:02}.db", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday);
}

core::Message BackupNotSupported(std::string_view dbType) {
  return core::Refuse(core::Refusal::kBackupNotSupported, dbType);
}

core::Message LatestVersionNotFound() {
  return core::Refuse(core::Refusal::kLatestVersionNotFound);
}

namespace {

bool digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  // Empty text is not a number, which lets callers refuse a missing port or address part without a
  // test of their own.
  return !s.empty();
}

// Expects text that digits() accepted and that is short enough for an int; the callers here pass
// at most four digits.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// "YYYY/MM/DD" at midnight UTC.
std::expected<std::time_t, std::string> parseDate(const std::string& text) {
  auto fail = [&] {
    return std::unexpected(fmt::format(
        "parsing time \"{}\": the publication date must read YYYY/MM/DD (for example 2024/03/01)",
        text));
  };
  std::string_view s = text;
  // The length is tested first, so the fixed positions that follow exist. A date without leading
  // zeros, such as 2024/3/1, fails here.
  if (s.size() != 10 || s[4] != '/' || s[7] != '/') return fail();
  std::string_view y = s.substr(0, 4), m = s.substr(5, 2), d = s.substr(8, 2);
  if (!digits(y) || !digits(m) || !digits(d)) return fail();
  int year = number(y), month = number(m), day = number(d);
  // February is given 29 days, and the leap test below takes the last one away in common years:
  // 2000/02/29 passes, 1900/02/29 does not.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      (month == 2 && day == 29 && !leap)) {
    return std::unexpected(fmt::format("parsing time \"{}\": day or month out of range", text));
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // timegm reads the fields as UTC, where mktime would shift the result by the local zone:
  // 2024/03/01 gives 1709251200.
  return timegm(&tm);
}

}  // namespace

// Unknown members are ignored, and a missing or null one keeps the initial value in AppVersion. A
// member of another type, such as a number, makes get throw, which the catch turns into an error
// text like a syntax error. The publication date must then pass parseDate, while the version text
// is taken as it stands.
std::expected<AppVersion, std::string> validateVersion(std::string_view bytes) {
  AppVersion v;
  try {
    nlohmann::json doc = nlohmann::json::parse(bytes);
    if (!doc.is_object()) return std::unexpected("the version record is not a JSON object");
    if (auto it = doc.find("version"); it != doc.end() && !it->is_null()) {
      v.Version = it->get<std::string>();
    }
    if (auto it = doc.find("publishedAt"); it != doc.end() && !it->is_null()) {
      v.PublishedAt = it->get<std::string>();
    }
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  auto date = parseDate(v.PublishedAt);
  if (!date) return std::unexpected(date.error());
  v.PublishedDate = *date;
  return v;
}

LookupError DescribeLookupFailure(LookupFailure failure, std::string detail) {
  switch (failure) {
    case LookupFailure::kUnreachable:
      return {
          "Could not connect to the update server. Check the network connection and try "
          "again later.",
          std::move(detail)};
    case LookupFailure::kTimedOut:
      return {"The update server did not answer in time. Please try again later.",
              std::move(detail)};
    case LookupFailure::kInsecure:
      return {"Could not connect securely to the update server. Please try again later.",
              std::move(detail)};
    case LookupFailure::kNotFound:
      return {LatestVersionNotFound().Msg, std::move(detail)};
    case LookupFailure::kUnreadable:
      // Leaves the switch for the general text at the end, which also serves a value that has no
      // case.
      break;
  }
  return {"The update server's answer could not be read. Please try again later.",
          std::move(detail)};
}

UpdateView CheckingView() { return {.message = "Checking\u2026"}; }

UpdateView MakeUpdateView(std::string_view running,
                          const std::expected<AppVersion, LookupError>& lookup,
                          std::string_view productPage) {
  UpdateView view;
  if (!lookup) {
    // A failed lookup has no version to offer, so the button names the product page instead.
    view.message = lookup.error().message;
    view.detail = lookup.error().detail;
    view.buttonLabel = fmt::format("Visit {}", productPage);
    return view;
  }
  // No ordering of versions: any difference counts as not up to date.
  bool same = lookup->Version == running;
  // A running 2.1 against a published 2.0 is thus told that the latest version is 2.0, and its
  // button stays enabled.
  view.message =
      same ? "Congratulations, the app is up to date!"
           : fmt::format("This app version is {}, latest version is {}", running, lookup->Version);
  view.buttonLabel = fmt::format("Visit {}", lookup->Version);
  view.buttonDisabled = same;
  return view;
}

// Without a stored client identifier the button stays enabled even when nothing was edited;
// afterwards it is enabled only while the editors differ from the settings.
bool SetupSetDisabled(const SetupValues& settings, const SetupValues& editors) {
  return !settings.clientId.empty() && settings == editors;
}

namespace {

// Expects a lower-case host without its port, with the brackets of an IPv6 address kept.
bool loopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  size_t start = 0;
  for (;;) {
    size_t dot = host.find('.', start);
    std::string_view part = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // The length test comes before number(), so a long run of digits cannot overflow. An empty
    // part, as at the end of "127.0.0.", fails in digits().
    if (!digits(part) || part.size() > 3 || number(part) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Short forms are refused: "127.1" has only two parts.
  return parts == 4;
}

bool hostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

}  // namespace

std::expected<void, std::string> CheckLibraryURL(std::string_view url) {
  if (url.empty()) return std::unexpected(std::string("Enter the library's address."));
  for (unsigned char c : url) {
    // RFC 3986's characters, and nothing that could end an attribute or a tag in a page.
    bool allowed = c > 0x20 && c < 0x7F && c != '"' && c != '\'' && c != '<' && c != '>' &&
                   c != '\\' && c != '`' && c != '{' && c != '}' && c != '|' && c != '^';
    if (!allowed) {
      return std::unexpected(std::string("The address contains a character an address cannot have (spaces, quotes, angle "
             "brackets and the like)."));
    }
  }
  // The lower-case copy serves only to recognise the scheme. Lowering goes byte by byte, so the
  // prefix lengths 8 and 7 also hold in the original text.
  std::string lower(url);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool https = lower.starts_with("https://");
  bool http = lower.starts_with("http://");
  if (!https && !http) return std::unexpected(std::string("The address must begin with https://."));
  std::string_view rest = url.substr(https ? 8 : 7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected(std::string("The address must not contain a user name or password."));
  }
  // The host, without a port.
  std::string_view host = authority;
  // An IPv6 address has colons of its own, so the port can only be looked for after the closing
  // bracket.
  if (host.starts_with("[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("The address has no valid host."));
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && (!after.starts_with(":") || !digits(after.substr(1)))) {
      return std::unexpected(std::string("The address has no valid host."));
    }
    host = host.substr(0, close + 1);
  } else {
    size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      // Everything after the first colon must be digits, which refuses both "host:" and
      // "host:1:2".
      if (!digits(host.substr(colon + 1))) return std::unexpected(std::string("The address has no valid port."));
      host = host.substr(0, colon);
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), hostChar) || host.starts_with(".") ||
        host.starts_with("-")) {
      return std::unexpected(std::string("The address has no valid host."));
    }
  }
  std::string hostLower(host);
  for (char& c : hostLower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (http && !loopbackHost(hostLower)) {
    return std::unexpected(std::string("The address must begin with https:// (http:// is accepted only for this computer: "
           "localhost or 127.0.0.1)."));
  }
  return {};
}

std::string LibraryURLWarning(std::string_view url) {
  std::string lower(url.substr(0, 7));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower != "http://") return {};
  if (auto checked = CheckLibraryURL(url); !checked) return checked.error();
  return "WebKit browsers (Safari, GNOME Web) block a plain http:// library on the product's "
         "https:// page; Chromium and Firefox load it from this computer. An https:// address "
         "works in every browser.";
}

std::expected<void, std::string> CheckIssuerURL(std::string_view url) {
  if (url.find_first_of("?#") != std::string_view::npos) {
    return std::unexpected(std::string("The address must not have a query (?) or a fragment (#)."));
  }
  return CheckLibraryURL(url);
}

namespace {

// A value of one word: printable, no spaces or quotes.
bool oneWord(std::string_view v) {
  // Empty text passes, so callers test for it first where a value is required.
  return std::all_of(v.begin(), v.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7F && c != '"' && c != '\\';
  });
}

bool noControl(std::string_view v) {
  // The bytes are taken as unsigned so that UTF-8 text passes; as signed chars, those from 0x80 up
  // would be negative and count as control characters.
  return std::none_of(v.begin(), v.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace

// Returns the first problem found, with the field's name in front. When issuer and client ID are
// both empty the other fields are not looked at, so leftovers in them do not block switching
// single sign-on off.
std::expected<void, std::string> CheckSsoValues(const SsoValues& v) {
  auto refuse = [](std::string text) { return std::unexpected(std::move(text)); };
  if (v.issuer.empty() && v.clientId.empty()) return {};  // single sign-on off
  if (v.issuer.empty()) return refuse("Issuer: enter the provider's issuer address too.");
  if (auto checked = CheckIssuerURL(v.issuer); !checked) return refuse("Issuer: " + checked.error());
  if (v.clientId.empty()) return refuse("Client ID: enter the client identifier the provider gave.");
  if (!oneWord(v.clientId)) return refuse("Client ID: it cannot hold spaces or quotes.");
  if (!noControl(v.secret)) return refuse("Client secret: it cannot hold control characters.");
  if (!noControl(v.name) || v.name.size() > 80) {
    return refuse("Button name: at most 80 characters, without control characters.");
  }
  if (!v.scopes.empty()) {
    bool openid = false;
    size_t start = 0;
    // The <= matters for a trailing space: "openid " sets start to 7, the text's size, and the
    // extra pass finds an empty scope and refuses it.
    while (start <= v.scopes.size()) {
      size_t end = v.scopes.find(' ', start);
      std::string_view scope =
          std::string_view(v.scopes).substr(start, end == std::string::npos ? end : end - start);
      if (scope.empty() || !oneWord(scope)) {
        return refuse("Scopes: words separated by single spaces, without quotes.");
      }
      if (scope == "openid") openid = true;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (!openid) return refuse("Scopes: they must include openid.");
  }
  if (!noControl(v.adminGroups)) return refuse("Admin groups: they cannot hold control characters.");
  if (!v.groupsClaim.empty() && !oneWord(v.groupsClaim)) {
    return refuse("Groups claim: one claim name, without spaces or quotes.");
  }
  return {};
}

std::map<std::string, std::string> SsoMembers(const SsoValues& e,
                                              const std::set<std::string>& fromEnvironment) {
  std::map<std::string, std::string> members{{kSsoIssuer, e.issuer},
                                             {kSsoClientId, e.clientId},
                                             {kSsoName, e.name},
                                             {kSsoScopes, e.scopes},
                                             {kSsoAdminGroups, e.adminGroups},
                                             {kSsoGroupsClaim, e.groupsClaim}};
  // The secret has three outcomes: clearing stores an empty value and wins over typed text, typed
  // text is stored, and an empty editor leaves the member out of the map altogether.
  if (e.clearSecret) {
    members[kSsoSecret] = "";
  } else if (!e.secret.empty()) {
    members[kSsoSecret] = e.secret;
  }
  // Done last, so that names set by the environment are removed whatever was put in above, the
  // secret included.
  for (const std::string& name : fromEnvironment) members.erase(name);
  return members;
}

// Builds one sentence from the values, then adds notes on when they apply. Client identifier abc
// with daily backups and no folder gives "Stored: client identifier abc, daily backups into the
// default folder." Any schedule other than daily or weekly reads as no automatic backups.
std::string StoredNote(const SetupValues& v, bool ssoChanged) {
  std::string note = "Stored: ";
  note += v.clientId.empty() ? "no client identifier" : "client identifier " + v.clientId;
  if (v.backupSchedule == "daily" || v.backupSchedule == "weekly") {
    note += ", " + v.backupSchedule + " backups into " +
            (v.backupFolder.empty() ? std::string("the default folder") : v.backupFolder);
  } else {
    note += ", no automatic backups";
  }
  if (!v.sso.issuer.empty()) note += ", single sign-on through " + v.sso.issuer;
  note += ".";
  if (!v.libraryURL.empty() || !v.designerLibraryURL.empty()) {
    note += " The library addresses apply until the product ends.";
  }
  if (ssoChanged) note += " Single sign-on applies from the next start.";
  return note;
}

// Judges only the text, not whether the folder exists. Empty is accepted and means the default
// folder, as StoredNote words it.
std::expected<void, std::string> CheckBackupFolder(std::string_view folder) {
  if (folder.empty()) return {};
  if (folder.front() != '/') return std::unexpected(std::string("write the whole path of the folder, starting with /."));
  for (unsigned char c : folder) {
    if (c < 0x20 || c == 0x7f) return std::unexpected(std::string("the path has a control character in it."));
  }
  return {};
}

namespace {

bool namesDark(std::string_view theme) {
  std::string lower(theme);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Looks anywhere in the name, so both "Adwaita:dark" and "Yaru-Dark" count.
  return lower.find("dark") != std::string::npos;
}

}  // namespace

// The sources are asked in order and the first that decides wins. A portal value other than 1 or
// 2, or none, decides nothing. A non-empty theme variable then decides alone: "Adwaita" gives
// false even when gtkPreferDark is true.
bool PrefersDark(std::optional<unsigned> portalScheme, std::string_view gtkThemeVariable,
                 bool gtkPreferDark, std::string_view gtkThemeName) {
  if (portalScheme == 1u) return true;
  if (portalScheme == 2u) return false;
  // GTK_THEME overrides the configured theme for every GTK widget of this process.
  if (!gtkThemeVariable.empty()) return namesDark(gtkThemeVariable);
  return gtkPreferDark || namesDark(gtkThemeName);
}

}  // namespace tessarine::desktop
