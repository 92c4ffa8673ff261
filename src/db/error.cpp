// The names of DbError's kinds, for log lines.
#include "db/error.hpp"

namespace tessarine::db {

// Maps each failure kind to a fixed text that outlives the error; without a default case a
// compiler can warn about an unnamed new kind, and the last return covers values outside the enum.
std::string_view DbError::KindName() const {
  switch (kind_) {
    case Kind::kOther:
      return "statement refused";
    case Kind::kDuplicateKey:
      return "duplicate key";
    case Kind::kNotFound:
      return "not found";
    case Kind::kInvalidValue:
      return "invalid value";
    case Kind::kConflict:
      return "conflict";
    case Kind::kConnectionLost:
      return "connection lost";
    case Kind::kCommitUnknown:
      return "commit outcome unknown";
    case Kind::kUnavailable:
      return "unavailable";
  }
  return "error";
}

}  // namespace tessarine::db
