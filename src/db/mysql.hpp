// The MySQL/MariaDB engine (db/mysql.cpp). Internal to db/.
#pragma once

#include <memory>
#include <string>

#include "db/db.hpp"

namespace tessarine::db::detail {

// The MySQL engine of `config`, signing in with `password`. Connect() throws DbError when
// the server cannot be reached.
std::unique_ptr<Engine> NewMysqlEngine(const DbConfig& config, std::string password);

// What a server error number is to the service (see kServerErrors in mysql.cpp): a duplicate
// key, an invalid value, a conflict worth running again, a lost connection, the server
// unable to work, or (any number not listed) a statement the server refused (kOther).
DbError::Kind ServerErrorKind(unsigned code);

}  // namespace tessarine::db::detail

namespace tessarine::db {

// The opener of MysqlDialect(): opens the first connection at once; throws
// DbError when the server cannot be reached.
std::unique_ptr<Database> OpenMysql(const DbConfig& config, DbOptions options);

}  // namespace tessarine::db
