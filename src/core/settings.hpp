// Process settings: mode flags from the environment, the run-time settings that the setup
// window may change while requests read them, the configuration folder and its small
// configuration file, and the build's version text.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine::core {

// A snapshot of environment variables. An empty value counts as unset.
class Environment {
 public:
  Environment() = default;
  explicit Environment(const std::map<std::string, std::string>& vars)
      : vars_(vars.begin(), vars.end()) {}
  // The process environment as it is now.
  static Environment FromProcess();
  // The value, or "" when unset.
  std::string Get(std::string_view name) const;
  void Set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

// A text setting read and replaced as one whole value; safe for concurrent use.
class SyncString {
 public:
  SyncString() = default;
  SyncString(const SyncString& other) : value_(other.Get()) {}
  SyncString& operator=(const SyncString& other) {
    if (this != &other) Set(other.Get());
    return *this;
  }

  std::string Get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void Set(std::string value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::string value_;  // guarded by mutex_
};

// Build values.
std::string_view Version();
std::string_view CommitHash();
// "Version 0.1.0.74bcfaa": the version without its first character, then "." and the
// commit hash unless the version already ends with it.
std::string BuildVersion(std::string_view version, std::string_view commitHash);
std::string BuildVersion();

// The contents of "config.json".
struct Config {
  std::string GoogleClientId;  // JSON member "GOOGLE_CLIENT_ID"
  std::string BackupSchedule;  // "BACKUP_SCHEDULE": "off", "daily" or "weekly"; "" = off
  std::string BackupFolder;    // "BACKUP_FOLDER": where scheduled snapshots go; "" = default
  // The file's other text members by name (the single sign-on settings, say), as read;
  // saveConfig writes them, leaving out a member whose value is "" (an empty setting counts
  // as unset).
  std::map<std::string, std::string> Members;
};

// Which executable reads a setting (core/settings_table.hpp): the plain service, the desktop
// product, or both.
enum class SettingProduct { kServer, kDesktop, kBoth };

struct Settings {
  Environment env;

  // Mode flags: written during start-up, read-only afterwards.
  bool ProductionMode = false;
  bool TestMode = false;
  bool LocalUsersAllowed = false;
  std::string AppName = "Tessarine Server";  // the desktop layer sets "Tessarine Desktop"

  // Run-time settings.
  SyncString GoogleClientId;
  SyncString LibraryURL;
  SyncString DesignerLibraryURL;
  SyncString RootCertPath;
  // Scheduled backups as chosen in Setup (kept in config.json): see Config.
  SyncString BackupSchedule;
  SyncString BackupFolder;

  std::string DefaultLibraryURL;
  std::string DefaultDesignerURL;
  std::string WebDomain;

  // The configuration folder ("<user config>/tessarine"); set by ResolveConfigDir.
  std::filesystem::path ConfigDir;

  // Reads the mode flags and GoogleClientId as the process starts (the environment and
  // then config.json), after checking every setting `product` reads (CheckSettings). Ends
  // the process with status 1 for a bad value, and when no configuration folder can be
  // found.
  void LoadFromEnvironment(Environment environment,
                           SettingProduct product = SettingProduct::kServer);
};

// "$XDG_CONFIG_HOME/tessarine", else "$HOME/.config/tessarine"; nullopt when neither
// variable is set.
std::optional<std::filesystem::path> UserConfigDir(const Environment& env);

// The path of config.json, creating the configuration folder (0700) when missing. A
// creation failure is ignored here and surfaces when the file is used.
std::filesystem::path ConfigFile(const Settings& settings);

// Reads config.json: a missing file is an empty record; an unreadable or malformed file is
// logged ("error reading config" / "error parsing config") and its error text returned.
std::expected<Config, std::string> getConfig(const Settings& settings);

// Writes config.json compact, without a line end, owner read-write only; or the error text.
std::expected<void, std::string> saveConfig(const Settings& settings, const Config& config);

// Sets GoogleClientId at once, then stores it in config.json unless the file cannot be read
// (a malformed file is never overwritten); or the error text.
std::expected<void, std::string> SaveGoogleClientId(Settings& settings, std::string id);

// Stores the values Setup keeps (GoogleClientId, BackupSchedule, BackupFolder, and the
// further members in `members`, "" removing one) in config.json, as SaveGoogleClientId
// does; or the error text.
std::expected<void, std::string> SaveSetupValues(
    const Settings& settings, const std::map<std::string, std::string>& members = {});

}  // namespace tessarine::core
