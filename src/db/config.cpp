// The database connection settings: their JSON text and the SQLite file's place.
#include "db/config.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "core/log.hpp"

namespace tessarine::db {

// Converts the connection settings to JSON and back, using the same keys both ways, so text
// written here can be read again by GetConfig. Keys keep the order they are assigned in, which
// fixes the order in the dumped text.
nlohmann::ordered_json ToJSON(const DbConfig& c) {
  nlohmann::ordered_json j;
  j["type"] = c.Type;
  j["host"] = c.Host;
  j["port"] = c.Port;
  j["user"] = c.User;
  j["dbName"] = c.DbName;
  j["driverOptions"]["connection"]["socketPath"] = c.DriverOptions.Connection.SocketPath;
  return j;
}

DbConfig GetConfig(std::string_view text) {
  if (text.empty()) throw std::runtime_error("DB_CONFIG is not set");
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    log::Printf("Error parsing dbconfig {}", text);
    // The library's exceptions do not derive from std::runtime_error, so the message is rethrown
    // as the one type callers catch.
    throw std::runtime_error(e.what());
  }
  DbConfig c;
  // Valid JSON such as [] parses, but find() on it matches nothing and would yield default
  // settings.
  if (!j.is_object()) throw std::runtime_error("dbconfig: not a JSON object");
  auto text_ = [&](const nlohmann::json& o, const char* key, std::string& out) {
    // An explicit null counts as absent and leaves the member unchanged.
    if (auto it = o.find(key); it != o.end() && !it->is_null()) {
      if (!it->is_string())
        throw std::runtime_error(fmt::format("dbconfig: {} is not a text", key));
      out = it->get<std::string>();
    }
  };
  text_(j, "type", c.Type);
  text_(j, "host", c.Host);
  text_(j, "user", c.User);
  text_(j, "dbName", c.DbName);
  if (auto it = j.find("port"); it != j.end() && !it->is_null()) {
    // Both "3306" in quotes and 3306.0 are refused; 3306 passes.
    if (!it->is_number_integer()) throw std::runtime_error("dbconfig: port is not an integer");
    c.Port = it->get<int64_t>();
  }
  // A driverOptions or connection that is not an object is skipped without an error, leaving
  // SocketPath empty.
  if (auto d = j.find("driverOptions"); d != j.end() && d->is_object()) {
    if (auto cn = d->find("connection"); cn != d->end() && cn->is_object()) {
      text_(*cn, "socketPath", c.DriverOptions.Connection.SocketPath);
    }
  }
  return c;
}

std::filesystem::path DbFilePath(const std::filesystem::path& configDir) {
  return configDir / "tessarine.db";
}

}  // namespace tessarine::db
