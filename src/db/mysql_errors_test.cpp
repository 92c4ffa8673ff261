// The table of server error numbers: each class of the server's errors has its kind.
#include <gtest/gtest.h>

#include "db/mysql.hpp"

namespace tessarine::db {
namespace {

using Kind = DbError::Kind;

TEST(MysqlErrorTableTest, ServerErrorsHaveTheirKinds) {
  struct Case {
    unsigned code;
    Kind kind;
  };
  const Case cases[] = {
      // duplicates
      {1062, Kind::kDuplicateKey}, {1586, Kind::kDuplicateKey}, {1022, Kind::kDuplicateKey},
      // values the database refuses
      {1048, Kind::kInvalidValue}, {1406, Kind::kInvalidValue}, {1264, Kind::kInvalidValue},
      {1366, Kind::kInvalidValue}, {4025, Kind::kInvalidValue}, {1452, Kind::kInvalidValue},
      // conflicts: rolled back, worth running again
      {1213, Kind::kConflict}, {1205, Kind::kConflict}, {1180, Kind::kConflict},
      {1412, Kind::kConflict}, {1614, Kind::kConflict},
      // connections lost, a cluster node not ready
      {1047, Kind::kConnectionLost}, {1053, Kind::kConnectionLost}, {1158, Kind::kConnectionLost},
      {1927, Kind::kConnectionLost}, {2006, Kind::kConnectionLost}, {2013, Kind::kConnectionLost},
      {2055, Kind::kConnectionLost}, {4031, Kind::kConnectionLost},
      // the server cannot work now
      {1021, Kind::kUnavailable}, {1040, Kind::kUnavailable}, {1045, Kind::kUnavailable},
      {1142, Kind::kUnavailable}, {1290, Kind::kUnavailable}, {1836, Kind::kUnavailable},
      {1317, Kind::kUnavailable}, {1969, Kind::kUnavailable}, {1153, Kind::kUnavailable},
      // statements the schema does not fit (or not SQL at all)
      {1364, Kind::kOther}, {1054, Kind::kOther}, {1146, Kind::kOther}, {1064, Kind::kOther},
      {1091, Kind::kOther}, {9999, Kind::kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::ServerErrorKind(c.code), c.kind) << c.code;
    // Only three kinds are answered as the caller's doing.
    DbError e(detail::ServerErrorKind(c.code), static_cast<int>(c.code), "x");
    bool callers = c.kind == Kind::kDuplicateKey || c.kind == Kind::kInvalidValue;
    EXPECT_EQ(e.IsUnavailable(), !callers) << c.code;
  }
}

}  // namespace
}  // namespace tessarine::db
