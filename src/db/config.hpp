// The database connection settings (DbConfig): the engine, where it is and which schema, and
// their JSON text (the configuration the service records and reports).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tessarine::db {

struct DbConfig {
  std::string Type;    // "type": "sqlite" or "mysql"; also the folder of schema files
  std::string Host;    // "host" (MySQL)
  int64_t Port = 0;    // "port" (MySQL)
  std::string User;    // "user" (MySQL)
  std::string DbName;  // "dbName": the SQLite file path, or the MySQL schema name
  struct {
    struct {
      std::string SocketPath;  // "socketPath"
    } Connection;              // "connection"
  } DriverOptions;             // "driverOptions"
};

nlohmann::ordered_json ToJSON(const DbConfig& config);

// Parses the connection settings text. Throws std::runtime_error "DB_CONFIG is not set" when
// `text` is empty; on malformed JSON logs "Error parsing dbconfig <text>" on the plain logger
// and throws the parse error. Unknown keys are ignored, absent keys leave members empty.
DbConfig GetConfig(std::string_view text);

// The SQLite file of a configuration folder: `configDir` / "tessarine.db".
std::filesystem::path DbFilePath(const std::filesystem::path& configDir);

}  // namespace tessarine::db
