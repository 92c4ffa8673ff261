// The settings table and its readers.
#include "core/settings_table.hpp"

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>
#include <vector>

#include "core/log.hpp"
#include "core/settings_parse.hpp"
#include "core/util.hpp"

namespace tessarine::core {

namespace {

using K = SettingKind;
using P = SettingProduct;

// A setting is read by way of its row in kTable: ofKind finds the row and refuses a reader of the
// wrong kind, checked takes the text from the environment and ends the process if SettingError
// objects, and the reader converts the text or falls back to the row's default. CheckSettings runs
// the same check over one product's rows, so later reads of the same Environment meet texts that
// have passed. A bad value from the operator ends the process, while a mistake in the calling code
// throws std::logic_error. Defaults skip SettingError, so a new row's default must fit its kind.
constexpr int64_t kCounts = int64_t{1} << 40;
// Byte and connection limits: none needs more than 2^48.
constexpr int64_t kLimits = int64_t{1} << 48;

// The order is the README's: its "Running" table, the database's, the limits', the
// desktop's.
constexpr SettingDecl kTable[] = {
    {"PORT", K::kWhole, "4442", P::kServer, 0, 65535},
    {"NODE_ENV", K::kText, "", P::kBoth},
    {"APP_LAUNCH_MODE", K::kText, "", P::kBoth},
    {"GOOGLE_CLIENT_ID", K::kText, "", P::kBoth},
    {"OSTRELLE_LIB", K::kText, "", P::kBoth},
    {"OSTRELLE_DESIGNER_LIB", K::kText, "", P::kBoth},
    {"SECURE_SESSION_KEY", K::kSecret, "", P::kBoth},
    {"TESSARINE_ACCOUNT_CACHE_MS", K::kWhole, "2000", P::kBoth, 0, kCounts},
    {"TESSARINE_HISTORY_VERSIONS", K::kWhole, "50", P::kBoth, 0, 100000},
    {"TESSARINE_TRASH_DAYS", K::kWhole, "30", P::kBoth, 0, 36500},
    {"OIDC_ISSUER", K::kText, "", P::kBoth},
    {"OIDC_CLIENT_ID", K::kText, "", P::kBoth},
    {"OIDC_CLIENT_SECRET", K::kSecret, "", P::kBoth},
    {"OIDC_NAME", K::kText, "Single sign-on", P::kBoth},
    {"OIDC_SCOPES", K::kText, "openid email profile", P::kBoth},
    {"OIDC_ADMIN_GROUPS", K::kText, "", P::kBoth},
    {"OIDC_GROUPS_CLAIM", K::kText, "groups", P::kBoth},
    {"OIDC_REDIRECT_URI", K::kText, "", P::kBoth},
    {"TESSARINE_OIDC_KEY_REFETCH_MS", K::kWhole, "60000", P::kBoth, 0, kCounts},
    {"TESSARINE_REQUIRE_TWO_FACTOR", K::kFlag, "false", P::kBoth},
    {"TESSARINE_LOG_FORMAT", K::kChoice, "text", P::kBoth, 0, 0, "text|json"},
    {"TESSARINE_LOG_SQL", K::kFlag, "false", P::kBoth},
    {"TESSARINE_METRICS_TOKEN", K::kSecret, "", P::kBoth},
    {"TESSARINE_AUDIT_DAYS", K::kWhole, "365", P::kBoth, 1, 36500},

    {"DB_TYPE", K::kChoice, "sqlite", P::kServer, 0, 0, "sqlite|mysql"},
    {"DB_HOST", K::kText, "127.0.0.1", P::kServer},
    {"DB_PORT", K::kWhole, "3306", P::kServer, 1, 65535},
    {"DB_SOCKET", K::kText, "", P::kServer},
    {"DB_USER", K::kText, "", P::kServer},
    {"DB_PASSWORD", K::kSecret, "", P::kServer},
    {"DB_NAME", K::kText, "", P::kServer},
    {"TRUSTED_PROXIES", K::kText, "", P::kBoth},

    {"TESSARINE_BODY_BUDGET", K::kWhole, "536870912", P::kBoth, 0, kLimits},
    {"TESSARINE_ANONYMOUS_BODY_BUDGET", K::kWhole, "33554432", P::kBoth, 0, kLimits},
    {"TESSARINE_MIN_TRANSFER_RATE", K::kWhole, "1024", P::kBoth, 0, kLimits},
    {"TESSARINE_TRANSFER_GRACE", K::kWhole, "10", P::kBoth, 0, kLimits},
    {"TESSARINE_MAX_CONNECTIONS", K::kWhole, "", P::kBoth, 0, kLimits},
    {"TESSARINE_MAX_CONNECTIONS_PER_ADDRESS", K::kWhole, "", P::kBoth, 0, kLimits},
    {"TESSARINE_MAX_INFLATE_RATIO", K::kWhole, "200", P::kBoth, 0, kLimits},
    {"TESSARINE_LOGIN_FREE_PER_ADDRESS", K::kWhole, "20", P::kBoth, 0, kCounts},
    {"TESSARINE_LOGIN_FREE_PER_PAIR", K::kWhole, "5", P::kBoth, 0, kCounts},
    {"TESSARINE_LOGIN_FREE_PER_ACCOUNT", K::kWhole, "100", P::kBoth, 0, kCounts},
    {"TESSARINE_MAX_STREAMS_PER_SESSION", K::kWhole, "8", P::kBoth, 1, 1 << 20},
    {"TESSARINE_LOGIN_FIRST_WAIT_MS", K::kWhole, "1000", P::kBoth, 0, kCounts},
    {"TESSARINE_LOGIN_MAX_WAIT_MS", K::kWhole, "900000", P::kBoth, 0, kCounts},

    {"TESSARINE_BACKUP_DAY_MS", K::kWhole, "86400000", P::kDesktop, 1, 999999999999},
    {"TESSARINE_VERSION_URL", K::kText, "", P::kDesktop},
    {"TESSARINE_VERSION_CA_FILE", K::kText, "", P::kDesktop},
    {"TESSARINE_UPDATE_CONNECT_TIMEOUT_MS", K::kWhole, "5000", P::kDesktop, 1, 999999999},
    {"TESSARINE_UPDATE_TIMEOUT_MS", K::kWhole, "10000", P::kDesktop, 1, 999999999},
};

std::vector<std::string_view> choicesOf(const SettingDecl& decl) {
  std::vector<std::string_view> out;
  for (auto c : Split(decl.Choices, '|')) out.push_back(c);
  return out;
}

// Nullopt keeps a text such as "yes" apart from a real false; " TRUE " reads as true.
std::optional<bool> flagOf(std::string_view text) {
  std::string t = ToLower(Trim(text));
  if (t == "true" || t == "1") return true;
  if (t == "false" || t == "0") return false;
  return std::nullopt;
}

// The checked value of `decl` in `env`: what is set, else nullopt. Ends the process on a bad
// value.
std::optional<std::string> checked(const Environment& env, const SettingDecl& decl) {
  std::string text = env.Get(decl.Name);
  // An empty PORT thus gives the default 4442, not an error.
  if (text.empty()) return std::nullopt;
  // Fatal ends the process, so a text returned below fits its kind.
  if (auto error = SettingError(decl, text)) log::Fatal(*error);
  return text;
}

// Stops a reader that does not suit the row: WholeSetting on DB_HOST would otherwise read an
// address as a number.
const SettingDecl& ofKind(std::string_view name, std::initializer_list<SettingKind> kinds) {
  const SettingDecl& decl = SettingOf(name);
  for (auto k : kinds) {
    if (decl.Kind == k) return decl;
  }
  throw std::logic_error(fmt::format("setting {} is not read as this kind", name));
}

int64_t wholeOf(std::string_view text) {
  int64_t v = 0;
  // The result code can be ignored because the text has passed checked or is a default from
  // kTable; a text without digits would give 0.
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

}  // namespace

// The table is static, so this span and the references SettingOf returns stay valid as long as the
// process runs.
std::span<const SettingDecl> SettingsTable() { return kTable; }

const SettingDecl& SettingOf(std::string_view name) {
  for (const auto& s : kTable) {
    // The match is exact: "port" does not find PORT and ends in the exception.
    if (s.Name == name) return s;
  }
  throw std::logic_error(fmt::format("setting {} is not declared", name));
}

std::optional<std::string> SettingError(const SettingDecl& decl, std::string_view text) {
  switch (decl.Kind) {
    case SettingKind::kText:
    case SettingKind::kSecret:
      // Any text passes, so no error line built here can carry a secret's value.
      return std::nullopt;
    case SettingKind::kWhole:
      // Both ends belong to the range: PORT accepts 0, DB_PORT starts at 1.
      return WholeSettingError(decl.Name, text, decl.Min, decl.Max);
    case SettingKind::kFlag:
      // Tests whether there is a value, not the value itself: "false" gives an optional that holds
      // false and passes.
      if (flagOf(text)) return std::nullopt;
      return fmt::format("{}: \"{}\" is neither true nor false", decl.Name, text);
    case SettingKind::kChoice: {
      auto choices = choicesOf(decl);
      for (auto c : choices) {
        // Case counts here, unlike in flags: "JSON" is refused for "text|json".
        if (text == c) return std::nullopt;
      }
      if (choices.size() == 2) {
        return fmt::format("{}: \"{}\" is neither {} nor {}", decl.Name, text, choices[0],
                           choices[1]);
      }
      return fmt::format("{}: \"{}\" is not one of {}", decl.Name, text,
                         fmt::join(choices, ", "));
    }
  }
  return std::nullopt;
}

void CheckSettings(const Environment& env, SettingProduct product) {
  for (const auto& decl : kTable) {
    // A bad TESSARINE_BACKUP_DAY_MS does not stop the plain service, since that row is kDesktop.
    if (decl.AppliesTo != SettingProduct::kBoth && decl.AppliesTo != product) continue;
    checked(env, decl);
  }
}

std::string TextSetting(const Environment& env, std::string_view name) {
  const auto& decl = ofKind(name, {SettingKind::kText, SettingKind::kSecret, SettingKind::kChoice});
  // A row without a default gives "" here, so a caller that must tell unset apart uses
  // TextSettingIfSet.
  return checked(env, decl).value_or(std::string(decl.Default));
}

std::optional<std::string> TextSettingIfSet(const Environment& env, std::string_view name) {
  return checked(
      env, ofKind(name, {SettingKind::kText, SettingKind::kSecret, SettingKind::kChoice}));
}

int64_t WholeSetting(const Environment& env, std::string_view name) {
  const auto& decl = ofKind(name, {SettingKind::kWhole});
  // wholeOf would turn an empty default into 0. The test comes before the environment is read, so
  // TESSARINE_MAX_CONNECTIONS throws here even when set and has to be read through
  // WholeSettingIfSet.
  if (decl.Default.empty()) {
    throw std::logic_error(fmt::format("setting {} has no declared default", name));
  }
  return wholeOf(checked(env, decl).value_or(std::string(decl.Default)));
}

std::optional<int64_t> WholeSettingIfSet(const Environment& env, std::string_view name) {
  auto text = checked(env, ofKind(name, {SettingKind::kWhole}));
  // Keeps unset apart from a set 0.
  if (!text) return std::nullopt;
  return wholeOf(*text);
}

bool FlagSetting(const Environment& env, std::string_view name) {
  const auto& decl = ofKind(name, {SettingKind::kFlag});
  // The optional holds a value because checked passes only texts flagOf can read and the kFlag
  // rows default to "false"; a new flag row needs such a default too.
  return *flagOf(checked(env, decl).value_or(std::string(decl.Default)));
}

}  // namespace tessarine::core
