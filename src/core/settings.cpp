// Settings, the configuration folder and config.json.
#include "core/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/log.hpp"
#include "core/settings_table.hpp"

// Start-up takes a snapshot of the environment, settles the log format, checks the settings and
// fills Settings, first from the environment and then from config.json. Later saves read
// config.json into a Config, change that record and write the whole file again, so a file
// getConfig cannot read stops a save before anything is written. ConfigDir has to be set before
// the file is touched. Trouble with the file comes back as error text; a bad setting ends the
// process.
extern char** environ;

namespace tessarine::core {

Environment Environment::FromProcess() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    // Only the first '=' splits, so "A=b=c" gives A the value "b=c"; of two entries with one name
    // emplace keeps the first.
    vars.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return Environment(std::move(vars));
}

std::string Environment::Get(std::string_view name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? std::string() : it->second;
}

std::string_view Version() { return TESSARINE_VERSION_TEXT; }
std::string_view CommitHash() { return TESSARINE_COMMIT_HASH; }

std::string BuildVersion(std::string_view version, std::string_view commitHash) {
  std::string_view rest = version.empty() ? version : version.substr(1);
  // Any text ends with an empty hash, so "v0.1.0" without one gives "Version 0.1.0" and no
  // trailing dot.
  if (rest.ends_with(commitHash)) return "Version " + std::string(rest);
  return "Version " + std::string(rest) + "." + std::string(commitHash);
}

std::string BuildVersion() { return BuildVersion(Version(), CommitHash()); }

std::optional<std::filesystem::path> UserConfigDir(const Environment& env) {
  // A relative XDG_CONFIG_HOME is passed over, as the XDG rules ask, and HOME is tried.
  if (auto xdg = env.Get("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') {
    return std::filesystem::path(xdg) / "tessarine";
  }
  if (auto home = env.Get("HOME"); !home.empty()) {
    return std::filesystem::path(home) / ".config" / "tessarine";
  }
  return std::nullopt;
}

void Settings::LoadFromEnvironment(Environment environment, SettingProduct product) {
  env = std::move(environment);
  // First: every line from here on is in the format the operator's collector reads.
  auto format = log::ParseFormat(TextSetting(env, "TESSARINE_LOG_FORMAT"));
  log::SetFormat(format.value_or(log::Format{}));
  CheckSettings(env, product);
  ProductionMode = TextSetting(env, "NODE_ENV") == "production";
  TestMode = TextSetting(env, "APP_LAUNCH_MODE") == "test";
  DefaultLibraryURL = TESSARINE_DEFAULT_LIBRARY_URL;
  DefaultDesignerURL = TESSARINE_DEFAULT_DESIGNER_URL;
  WebDomain = TESSARINE_WEB_DOMAIN;
  auto dir = UserConfigDir(env);
  if (!dir) log::Fatal("neither $XDG_CONFIG_HOME nor $HOME are defined");
  ConfigDir = *dir;

  GoogleClientId.Set(TextSetting(env, "GOOGLE_CLIENT_ID"));
  auto config = getConfig(*this);
  if (!config) {
    // An unreadable file does not stop start-up: the environment's id stays and the backup
    // settings keep what they held.
    log::Printf("error getting config {}", config.error());
  } else {
    if (GoogleClientId.Get().empty()) GoogleClientId.Set(config->GoogleClientId);
    BackupSchedule.Set(config->BackupSchedule);
    BackupFolder.Set(config->BackupFolder);
  }
}

std::filesystem::path ConfigFile(const Settings& settings) {
  std::error_code ec;
  if (!std::filesystem::exists(settings.ConfigDir, ec)) {
    std::filesystem::create_directories(settings.ConfigDir, ec);
    if (!ec) ::chmod(settings.ConfigDir.c_str(), 0700);
  }
  return settings.ConfigDir / "config.json";
}

std::expected<Config, std::string> getConfig(const Settings& settings) {
  Config config;
  auto path = ConfigFile(settings);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Lets the first save start from an empty record; any other failure is an error, so a save
    // cannot replace a file it could not examine.
    if (errno == ENOENT) return config;
    std::string error = fmt::format("stat {}: {}", path.string(), std::strerror(errno));
    log::Printf("error reading config {}", error);
    return std::unexpected(std::move(error));
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // Inserting an empty buffer sets failbit, so a zero-byte file is an error here, not an empty
  // record.
  if (!in || !(text << in.rdbuf())) {
    return std::unexpected(fmt::format("read {}: {}", path.string(), std::strerror(errno)));
  }
  try {
    auto j = nlohmann::json::parse(text.str());
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "config is not an object", nullptr);
    // A client id of the wrong type throws and fails the whole read, while a backup member of the
    // wrong type is passed over and stays empty.
    if (auto it = j.find("GOOGLE_CLIENT_ID"); it != j.end() && !it->is_null()) {
      config.GoogleClientId = it->get<std::string>();
    }
    if (auto it = j.find("BACKUP_SCHEDULE"); it != j.end() && it->is_string()) {
      config.BackupSchedule = it->get<std::string>();
    }
    if (auto it = j.find("BACKUP_FOLDER"); it != j.end() && it->is_string()) {
      config.BackupFolder = it->get<std::string>();
    }
    for (const auto& [key, value] : j.items()) {
      if (key != "GOOGLE_CLIENT_ID" && key != "BACKUP_SCHEDULE" && key != "BACKUP_FOLDER" &&
          value.is_string()) {
        // Numbers, lists and objects are left out of the record; saveConfig takes them from the
        // file itself.
        config.Members[key] = value.get<std::string>();
      }
    }
  } catch (const nlohmann::json::exception& e) {
    log::Printf("error parsing config {}", e.what());
    return std::unexpected(std::string(e.what()));
  }
  return config;
}

std::expected<void, std::string> saveConfig(const Settings& settings, const Config& config) {
  std::string text;
  try {
    nlohmann::ordered_json j;
    j["GOOGLE_CLIENT_ID"] = config.GoogleClientId;
    // Written only once chosen: a file without them reads as "off" and the default folder.
    if (!config.BackupSchedule.empty()) j["BACKUP_SCHEDULE"] = config.BackupSchedule;
    if (!config.BackupFolder.empty()) j["BACKUP_FOLDER"] = config.BackupFolder;
    // Members this record does not hold (the single sign-on settings, say) are kept as the
    // file had them.
    std::ifstream in(ConfigFile(settings), std::ios::binary);
    std::stringstream old;
    if (in && (old << in.rdbuf())) {
      // Malformed text gives a discarded value instead of an exception, and is_object is false for
      // it, so nothing is carried over.
      auto stored = nlohmann::ordered_json::parse(old.str(), nullptr, false);
      if (stored.is_object()) {
        for (const auto& [key, value] : stored.items()) {
          // The record alone decides these three; copying them would bring back a schedule that
          // was just cleared.
          if (key != "GOOGLE_CLIENT_ID" && key != "BACKUP_SCHEDULE" && key != "BACKUP_FOLDER") {
            j[key] = value;
          }
        }
      }
    }
    for (const auto& [key, value] : config.Members) {
      if (key == "GOOGLE_CLIENT_ID" || key == "BACKUP_SCHEDULE" || key == "BACKUP_FOLDER") continue;
      if (value.empty()) {
        // The copy above may have brought the member back from the file, so leaving it out takes
        // an erase.
        j.erase(key);
      } else {
        j[key] = value;
      }
    }
    // dump throws on invalid UTF-8; it runs before open truncates the file, so the old contents
    // survive that.
    text = j.dump();
  } catch (const nlohmann::json::exception& e) {
    log::Println("error marshalling config to json");
    return std::unexpected(std::string(e.what()));
  }
  auto path = ConfigFile(settings);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("open {}: {}", path.string(), std::strerror(errno)));
  size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than asked: if 200 of 300 go out, done is 200 and the next call
    // sends the last 100.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = fmt::format("write {}: {}", path.string(), std::strerror(errno));
      ::close(fd);
      return std::unexpected(std::move(err));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) {
    return std::unexpected(fmt::format("close {}: {}", path.string(), std::strerror(errno)));
  }
  return {};
}

std::expected<void, std::string> SaveGoogleClientId(Settings& settings, std::string id) {
  // Comes first, so the running process uses the new id even when storing it fails.
  settings.GoogleClientId.Set(std::move(id));
  auto config = getConfig(settings);
  if (!config) {
    log::Printf("error getting config {}", config.error());
    return std::unexpected(config.error());
  }
  config->GoogleClientId = settings.GoogleClientId.Get();
  return saveConfig(settings, *config);
}

std::expected<void, std::string> SaveSetupValues(
    const Settings& settings, const std::map<std::string, std::string>& members) {
  auto config = getConfig(settings);
  if (!config) {
    log::Printf("error getting config {}", config.error());
    return std::unexpected(config.error());
  }
  // The running values replace the file's, so a caller must Set its choices before this call.
  config->GoogleClientId = settings.GoogleClientId.Get();
  config->BackupSchedule = settings.BackupSchedule.Get();
  config->BackupFolder = settings.BackupFolder.Get();
  // An empty value has to stay in Members, since saveConfig reads it as an order to remove the
  // member.
  for (const auto& [key, value] : members) config->Members[key] = value;
  return saveConfig(settings, *config);
}

}  // namespace tessarine::core
