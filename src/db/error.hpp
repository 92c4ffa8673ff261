// DbError: a database failure with the kind the response pipeline's status table reads
// (duplicate key, not found, the outages and conflicts).
#pragma once

#include <string>
#include <string_view>

#include "core/message.hpp"

namespace tessarine::db {

// A database failure. Three kinds may be the caller's doing and are answered as refusals:
//  - kDuplicateKey: a unique index or the primary key already holds the value;
//  - kNotFound: "record not found";
//  - kInvalidValue: a value the database does not take (too long, out of range, missing
//    where required, not valid for its column).
// Every other kind is not the caller's doing (IsUnavailable):
//  - kOther: the database refused the statement itself (its schema does not fit: an unknown
//    table or column, a column without a default, a syntax error), or the database layer
//    failed on its own.
//  - kConflict: the database gave up the transaction to let another go first (a deadlock, a
//    lock wait that timed out, a cluster's certification failure). It was rolled back whole;
//    running it again may succeed.
//  - kConnectionLost: the connection broke before the transaction's commit was sent. Nothing
//    of it was kept; running it again on a new connection may succeed.
//  - kCommitUnknown: the connection broke while the commit was under way. The transaction
//    may or may not have been kept, so it is not run again.
//  - kUnavailable: the database cannot be reached or cannot do the work now (no server, no
//    quorum, the disk is full or the file cannot be written).
// A core::Error: the response pipeline answers the kinds not the caller's doing as "the
// database is unavailable" (503) and the three others as refusals of its own wording; the
// database's text (what()) goes to the log only.
class DbError : public core::Error {
 public:
  enum class Kind {
    kOther,
    kDuplicateKey,
    kNotFound,
    kInvalidValue,
    kConflict,
    kConnectionLost,
    kCommitUnknown,
    kUnavailable
  };
  DbError(Kind kind, int code, const std::string& what)
      : core::Error(what), kind_(kind), code_(code) {}
  Kind kind() const { return kind_; }
  // The engine's error number (SQLite extended result code, MySQL error number), 0 when none.
  int code() const { return code_; }
  bool IsDuplicateKey() const { return kind_ == Kind::kDuplicateKey; }
  bool IsNotFound() const { return kind_ == Kind::kNotFound; }
  // Running the whole transaction again may succeed (kConflict, kConnectionLost).
  bool IsTransient() const { return kind_ == Kind::kConflict || kind_ == Kind::kConnectionLost; }
  bool IsInvalidValue() const { return kind_ == Kind::kInvalidValue; }
  // The failure is the database's (or the service's), not the caller's: every kind but
  // kDuplicateKey, kNotFound and kInvalidValue.
  bool IsUnavailable() const {
    return kind_ != Kind::kDuplicateKey && kind_ != Kind::kNotFound &&
           kind_ != Kind::kInvalidValue;
  }
  // A short name of the kind for log lines ("conflict", "connection lost", ...).
  std::string_view KindName() const;

  static DbError NotFound() { return DbError(Kind::kNotFound, 0, "record not found"); }

 private:
  Kind kind_;
  int code_;
};

}  // namespace tessarine::db
