// The MySQL/MariaDB engine on MariaDB Connector/C: server-side prepared statements (values
// are always bound, never spliced into SQL), rows read as text, and connections that notice
// when the server has gone so that the pool replaces them.
#include <errmsg.h>
#include <fmt/format.h>
#include <mysql.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <unordered_map>

#include "core/log.hpp"
#include "db/mysql.hpp"

namespace tessarine::db::detail {
namespace {

// A cluster node that is not part of the primary component (or still joining) refuses
// statements: another node may serve them.
constexpr unsigned kErNodeNotReady = 1047;
// "Got error during COMMIT": a cluster node that lost its quorum while committing (among
// others "Error while appending streaming replication fragment").
constexpr unsigned kErErrorDuringCommit = 1180;

using Kind = DbError::Kind;

// The server's error numbers and what they are to the service. A number not listed is a
// statement the server refused as written (Kind::kOther): the schema does not fit it (1054
// unknown column, 1146 no such table, 1364 a NOT NULL column without a default, 1091 no
// such index), or it is not valid SQL (1064). Client library errors (2000-2999) are lost
// connections. Sorted by number.
struct ServerError {
  unsigned code;
  Kind kind;
};
constexpr ServerError kServerErrors[] = {
    {1016, Kind::kUnavailable},     // cannot open a file
    {1017, Kind::kUnavailable},     // cannot find a file
    {1018, Kind::kUnavailable},     // cannot read a directory
    {1021, Kind::kUnavailable},     // disk full
    {1022, Kind::kDuplicateKey},    // cannot write, duplicate key
    {1026, Kind::kUnavailable},     // error writing a file
    {1030, Kind::kUnavailable},     // the storage engine failed
    {1034, Kind::kUnavailable},     // a damaged index file
    {1035, Kind::kUnavailable},     // an old index file
    {1036, Kind::kUnavailable},     // the table is read only
    {1037, Kind::kUnavailable},     // out of memory
    {1038, Kind::kUnavailable},     // out of sort memory
    {1040, Kind::kUnavailable},     // too many connections
    {1041, Kind::kUnavailable},     // out of memory
    {1044, Kind::kUnavailable},     // the account may not use the schema
    {1045, Kind::kUnavailable},     // the account is refused
    {1047, Kind::kConnectionLost},  // a cluster node not ready: another node may serve
    {1048, Kind::kInvalidValue},    // a column cannot be null
    {1049, Kind::kUnavailable},     // no such schema
    {1053, Kind::kConnectionLost},  // the server is shutting down
    {1062, Kind::kDuplicateKey},    // duplicate entry
    {1105, Kind::kUnavailable},     // unknown error
    {1114, Kind::kUnavailable},     // table full
    {1129, Kind::kUnavailable},     // host blocked
    {1130, Kind::kUnavailable},     // host not allowed
    {1135, Kind::kUnavailable},     // cannot create a thread
    {1142, Kind::kUnavailable},     // the account may not use the table
    {1143, Kind::kUnavailable},     // the account may not use the column
    {1152, Kind::kConnectionLost},  // connection aborted
    {1153, Kind::kUnavailable},     // a packet larger than max_allowed_packet
    {1154, Kind::kConnectionLost},  // network errors: reading, writing, out of order
    {1155, Kind::kConnectionLost},
    {1156, Kind::kConnectionLost},
    {1157, Kind::kConnectionLost},
    {1158, Kind::kConnectionLost},
    {1159, Kind::kConnectionLost},
    {1160, Kind::kConnectionLost},
    {1161, Kind::kConnectionLost},
    {1169, Kind::kDuplicateKey},    // unique constraint
    {1180, Kind::kConflict},        // error during commit (a commit's answer: unknown)
    {1184, Kind::kConnectionLost},  // new connection aborted
    {1194, Kind::kUnavailable},     // table marked as crashed
    {1195, Kind::kUnavailable},     // table crashed, repair failed
    {1203, Kind::kUnavailable},     // the account has too many connections
    {1205, Kind::kConflict},        // lock wait timeout
    {1206, Kind::kUnavailable},     // the lock table is full
    {1213, Kind::kConflict},        // deadlock; a cluster's certification failure too
    {1216, Kind::kInvalidValue},    // foreign key: no parent row
    {1217, Kind::kInvalidValue},    // foreign key: a child row refers to it
    {1226, Kind::kUnavailable},     // the account's resource limit
    {1227, Kind::kUnavailable},     // the account lacks a privilege
    {1263, Kind::kInvalidValue},    // NULL given for a NOT NULL column
    {1264, Kind::kInvalidValue},    // out of range
    {1265, Kind::kInvalidValue},    // data truncated
    {1290, Kind::kUnavailable},     // running read-only
    {1292, Kind::kInvalidValue},    // an incorrect value
    {1300, Kind::kInvalidValue},    // an invalid character string
    {1317, Kind::kUnavailable},     // the statement was interrupted (KILL QUERY)
    {1366, Kind::kInvalidValue},    // an incorrect value for the column
    {1367, Kind::kInvalidValue},    // an illegal value
    {1406, Kind::kInvalidValue},    // data too long for the column
    {1412, Kind::kConflict},        // the table changed under the transaction (a schema change)
    {1451, Kind::kInvalidValue},    // foreign key: a child row refers to it
    {1452, Kind::kInvalidValue},    // foreign key: no parent row
    {1557, Kind::kDuplicateKey},    // duplicate through a foreign key
    {1586, Kind::kDuplicateKey},    // duplicate entry with the key's name
    {1614, Kind::kConflict},        // rolled back as a deadlock victim
    {1637, Kind::kUnavailable},     // too many active transactions
    {1690, Kind::kInvalidValue},    // a value out of range
    {1712, Kind::kUnavailable},     // a damaged index
    {1792, Kind::kUnavailable},     // a read-only transaction
    {1836, Kind::kUnavailable},     // read-only mode
    {1877, Kind::kUnavailable},     // a damaged table
    {1878, Kind::kUnavailable},     // a temporary file cannot be written
    {1927, Kind::kConnectionLost},  // the connection was killed
    {1969, Kind::kUnavailable},     // the statement timed out (max_statement_time)
    {3024, Kind::kUnavailable},     // the statement timed out (max_execution_time)
    {3140, Kind::kInvalidValue},    // invalid JSON text
    {3819, Kind::kInvalidValue},    // a check constraint
    {4025, Kind::kInvalidValue},    // a check constraint (JSON columns are checked by one)
    {4031, Kind::kConnectionLost},  // disconnected by the server for inactivity
};
static_assert(std::is_sorted(std::begin(kServerErrors), std::end(kServerErrors),
                             [](const ServerError& a, const ServerError& b) { return a.code < b.code; }),
              "kServerErrors is searched by number: keep it sorted");

}  // namespace

DbError::Kind ServerErrorKind(unsigned code) {
  const auto* end = std::end(kServerErrors);
  const auto* it = std::lower_bound(std::begin(kServerErrors), end, code,
                                    [](const ServerError& e, unsigned c) { return e.code < c; });
  if (it != end && it->code == code) return it->kind;
  if (code >= 2000 && code < 3000) return Kind::kConnectionLost;  // a client library error
  return Kind::kOther;
}

namespace {

// Errors after which the connection's state is unknown or gone: the server went away or
// restarted, the connection was killed, or client and server fell out of step.
bool isConnectionLost(unsigned code) {
  return code != kErNodeNotReady && ServerErrorKind(code) == Kind::kConnectionLost;
}

DbError makeError(unsigned code, std::string_view message) {
  const int c = static_cast<int>(code);
  const Kind kind = ServerErrorKind(code);
  if (code == kErNodeNotReady) {
    return DbError(kind, c, fmt::format("database node not ready: {}", message));
  }
  if (kind == Kind::kConnectionLost) {
    return DbError(kind, c, fmt::format("database connection lost: {}", message));
  }
  return DbError(kind, c, std::string(message));
}

bool startsWithWord(std::string_view sql, std::string_view word) {
  size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  if (sql.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (std::toupper(static_cast<unsigned char>(sql[i + k])) != word[k]) return false;
  }
  return true;
}

bool containsNoCase(std::string_view text, std::string_view upperNeedle) {
  if (text.size() < upperNeedle.size()) return false;
  for (size_t i = 0; i + upperNeedle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < upperNeedle.size() &&
           std::toupper(static_cast<unsigned char>(text[i + k])) == upperNeedle[k]) {
      ++k;
    }
    if (k == upperNeedle.size()) return true;
  }
  return false;
}

// Inside a write transaction every read locks the rows it reads. SQLite's BEGIN IMMEDIATE
// lets one writer at a time read and then write; with row locks two writers of the same
// rows queue the same way (the second reads after the first committed), while writers of
// other rows go on in parallel.
std::string lockingRead(std::string_view sql) {
  std::string out(sql);
  while (!out.empty() &&
         (std::isspace(static_cast<unsigned char>(out.back())) || out.back() == ';'))
    out.pop_back();
  if (!containsNoCase(out, "FOR UPDATE") && !containsNoCase(out, "LOCK IN SHARE MODE") &&
      !containsNoCase(out, "FOR SHARE")) {
    out += " FOR UPDATE";
  }
  return out;
}

bool isTextType(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_JSON:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
      return true;
    default:
      return false;
  }
}

// One column of a result: a text buffer the library fills for every row.
struct ResultColumn {
  std::string name;
  enum_field_types type = MYSQL_TYPE_NULL;
  std::vector<char> buffer;
  unsigned long length = 0;
  my_bool isNull = 0;
  my_bool error = 0;
  std::string timeText;  // DATETIME/TIMESTAMP in the database text form
};

class MysqlRow final : public RowSource {
 public:
  explicit MysqlRow(std::vector<ResultColumn>& cols) : cols_(cols) {}
  int Size() const override { return static_cast<int>(cols_.size()); }
  std::string_view Name(int i) const override { return cols_[i].name; }
  bool IsNull(int i) const override { return cols_[i].isNull != 0; }
  bool IsText(int i) const override { return isTextType(cols_[i].type); }
  int64_t Int(int i) const override {
    auto t = raw(i);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) {
      return static_cast<int64_t>(std::strtod(std::string(t).c_str(), nullptr));
    }
    return v;
  }
  double Real(int i) const override { return std::strtod(std::string(raw(i)).c_str(), nullptr); }
  std::string_view TextView(int i) const override {
    const auto& c = cols_[i];
    if (c.isNull) return {};
    if (c.type == MYSQL_TYPE_DATETIME || c.type == MYSQL_TYPE_TIMESTAMP) return c.timeText;
    return raw(i);
  }

 private:
  std::string_view raw(int i) const {
    const auto& c = cols_[i];
    if (c.isNull) return {};
    return {c.buffer.data(), std::min<size_t>(c.length, c.buffer.size())};
  }
  std::vector<ResultColumn>& cols_;
};

// "2024-03-05 10:11:12.345" (the server's form, in the session's UTC) as the database text
// form every engine returns: "2024-03-05 10:11:12.345+00:00".
std::string normalTime(std::string_view text) {
  if (auto t = ParseDbTime(text)) return FormatDbTime(*t);
  return std::string(text);
}

// Frees a statement's buffered result on every path (a callback may throw mid-result).
struct ResultGuard {
  MYSQL_STMT* stmt;
  MYSQL_RES* meta;
  ~ResultGuard() {
    if (meta != nullptr) mysql_free_result(meta);
    mysql_stmt_free_result(stmt);
  }
};

struct Server {
  std::string host;
  unsigned port = 0;
};

struct Settings {
  // One server, or the nodes of a cluster in the order they are tried.
  std::vector<Server> servers;
  std::string user;
  std::string password;  // never logged
  std::string dbName;
  std::string socket;

  std::string Where(size_t i) const {
    if (!socket.empty()) return fmt::format("socket {}", socket);
    return fmt::format("{}:{}", servers[i].host, servers[i].port);
  }
};

// "a", "a:3307", "a:3307,b:3307": the servers of DbConfig.Host; an entry without a port takes
// `port`. An entry with several colons is an IPv6 address without a port.
std::vector<Server> parseServers(std::string_view hosts, unsigned port) {
  std::vector<Server> out;
  size_t pos = 0;
  while (pos <= hosts.size()) {
    size_t end = hosts.find(',', pos);
    if (end == std::string_view::npos) end = hosts.size();
    std::string_view entry = hosts.substr(pos, end - pos);
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front())))
      entry.remove_prefix(1);
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back())))
      entry.remove_suffix(1);
    if (!entry.empty()) {
      Server s{std::string(entry), port};
      size_t colon = entry.rfind(':');
      if (colon != std::string_view::npos && entry.find(':') == colon) {
        unsigned p = 0;
        std::string_view digits = entry.substr(colon + 1);
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p);
        if (ec != std::errc() || ptr != digits.data() + digits.size() || p == 0 || p > 65535) {
          throw DbError(DbError::Kind::kOther, 0,
                        fmt::format("not a host:port in the database hosts: {}", entry));
        }
        s.host = std::string(entry.substr(0, colon));
        s.port = p;
      }
      out.push_back(std::move(s));
    }
    pos = end + 1;
  }
  if (out.empty()) out.push_back(Server{"127.0.0.1", port});
  return out;
}

// Which server of the list new connections try first. Shared by the engine and its
// connections, which move it on when their server fails them, and by the watch (below),
// which moves it to the first server of the list that can take writes.
struct ServerChoice {
  explicit ServerChoice(size_t n) : fit(n) {
    for (auto& f : fit) f.store(true);
  }
  std::atomic<size_t> first{0};
  // Set while the watch runs: a connection to a server other than `first` is then closed
  // when it comes back to the pool, so that the pool follows `first`.
  std::atomic<bool> watched{false};
  // Per server, what the watch saw last: it answers and can take writes (on a cluster node:
  // ready, synced, in the primary component).
  std::vector<std::atomic<bool>> fit;
};

// What a connection is for: the pool's work, or the watch of a server's state.
enum class Purpose { kPool, kWatch };

// A server's state for writes, from its variables and (on a cluster node) its status.
struct ServerState {
  bool cluster = false;
  std::string readOnly, ready, localState, clusterStatus;
  // "" when the server can take a write now; else what stands in the way.
  std::string Unfit() const {
    if (readOnly == "1" || readOnly == "ON") return "the server is read-only";
    if (!cluster) return "";
    if (ready == "ON" && localState == "Synced" && clusterStatus == "Primary") return "";
    return fmt::format("the cluster node is not ready for writes (wsrep_ready {}, state {}, "
                       "cluster {})",
                       ready.empty() ? "?" : ready, localState.empty() ? "?" : localState,
                       clusterStatus.empty() ? "?" : clusterStatus);
  }
};

class MysqlConn final : public Conn {
 public:
  // Opens a connection to server `index` of `s`; throws DbError (kUnavailable).
  MysqlConn(const Settings& s, size_t index, std::shared_ptr<ServerChoice> choice,
            Purpose purpose = Purpose::kPool)
      : index_(index), choice_(std::move(choice)), purpose_(purpose) {
    my_ = mysql_init(nullptr);
    if (my_ == nullptr) throw DbError(DbError::Kind::kOther, 0, "mysql_init: out of memory");
    // The watch must notice a server that hangs within a round of its own.
    unsigned connectTimeout = purpose == Purpose::kWatch ? 1 : 5;
    // A statement may wait for row locks (innodb_lock_wait_timeout, set below) and a
    // large content document takes a while to travel: generous, but never forever.
    unsigned ioTimeout = purpose == Purpose::kWatch ? 2 : 300;
    my_bool reconnect = 0;  // a lost session's state is gone: the pool opens a new one
    mysql_options(my_, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(my_, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
    mysql_options(my_, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
    mysql_options(my_, MYSQL_OPT_RECONNECT, &reconnect);
    mysql_options(my_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const char* host = s.socket.empty() ? s.servers[index].host.c_str() : "localhost";
    const char* socket = s.socket.empty() ? nullptr : s.socket.c_str();
    // Found rows: an UPDATE reports the rows its WHERE matched, as SQLite counts them, so a
    // write that sets a value already there still counts.
    // The watch reads the server's state only: it opens no schema.
    const char* schema = purpose == Purpose::kWatch ? nullptr : s.dbName.c_str();
    if (mysql_real_connect(my_, host, s.user.c_str(), s.password.c_str(), schema,
                           s.socket.empty() ? s.servers[index].port : 0, socket,
                           CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS) == nullptr) {
      unsigned code = mysql_errno(my_);
      std::string msg = mysql_error(my_);
      mysql_close(my_);
      my_ = nullptr;
      throw DbError(
          DbError::Kind::kUnavailable, static_cast<int>(code),
          fmt::format("cannot connect to the database {} at {}: {}", s.dbName, s.Where(index), msg));
    }
    // UTC stamps; strict values (string literals keep the server's backslash escapes: the
    // domain's MySQL texts are written for them); READ COMMITTED so that locking reads lock
    // the rows found, not the gaps between them; text built with GROUP_CONCAT is not cut
    // short at MySQL's default of 1 KB.
    query(
        "SET SESSION time_zone = '+00:00', SESSION sql_mode = "
        "'STRICT_ALL_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO,"
        "NO_ENGINE_SUBSTITUTION', SESSION group_concat_max_len = 1048576");
    query("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
    // Bounded waits: a row lock held longer than 10 s, or a global read lock (a state
    // transfer's donor holds one for as long as it copies), fails the statement as a
    // conflict instead of holding the request for the server's defaults (50 s, a day). The
    // transaction then runs again, by then on a node the watch found fit.
    if (purpose == Purpose::kPool) {
      query("SET SESSION innodb_lock_wait_timeout = 10, SESSION lock_wait_timeout = 5");
    }
    for (const auto& row : rows("SHOW VARIABLES LIKE 'wsrep\\_on'")) {
      cluster_ = row.size() == 2 && row[1] == "ON";
    }
    // A cluster node applies what other nodes committed a little later than they answered
    // it. Every read and every transaction's start first waits until this node has applied
    // everything the cluster committed before it: what any instance acknowledged is what the
    // next read finds, on any node (a person's reload after a save, the lock a save checks,
    // a workbook just created elsewhere). The watch reads status only and never waits.
    if (cluster_ && purpose == Purpose::kPool) query("SET SESSION wsrep_sync_wait = 1");
  }

  ~MysqlConn() override {
    clearCache();
    if (my_ != nullptr) mysql_close(my_);
  }

  int64_t Run(std::string_view sql, const Params& params,
              const std::function<void(const Row&)>* each) override {
    std::string locked;
    if (writeTx_ && inTx_ && startsWithWord(sql, "SELECT")) {
      locked = lockingRead(sql);
      sql = locked;
    }
    MYSQL_STMT* stmt = prepare(sql);
    bind(stmt, params);
    if (mysql_stmt_execute(stmt) != 0) throw stmtError(stmt);
    if (mysql_stmt_field_count(stmt) == 0) {
      return static_cast<int64_t>(mysql_stmt_affected_rows(stmt));
    }
    return fetch(stmt, each);
  }

  int64_t RunScript(std::string_view sql) override { return query(sql); }

  void Begin(TxMode mode) override {
    query(mode == TxMode::kWrite ? "START TRANSACTION" : "START TRANSACTION READ ONLY");
    inTx_ = true;
    writeTx_ = mode == TxMode::kWrite;
  }
  void Commit() override {
    inTx_ = false;
    writeTx_ = false;
    try {
      query("COMMIT");
    } catch (const DbError& e) {
      // A refused commit (a certification failure) was rolled back by the server; a commit
      // whose answer never came may have been kept, so it must not be run again. Nor may one
      // that failed while a cluster node lost its quorum (1180): the others may have it.
      if ((e.kind() == DbError::Kind::kConnectionLost && e.code() != kErNodeNotReady) ||
          e.code() == static_cast<int>(kErErrorDuringCommit)) {
        throw DbError(DbError::Kind::kCommitUnknown, e.code(),
                      fmt::format("outcome of the commit unknown: {}", e.what()));
      }
      throw;
    }
  }
  void Rollback() override {
    if (!inTx_) return;
    inTx_ = false;
    writeTx_ = false;
    query("ROLLBACK");
  }
  bool InTransaction() const override { return inTx_; }
  void SetServerCount(size_t n) { serverCount_ = n; }

  // The server's state for writes, read without waiting for the cluster (a node that is a
  // state transfer's donor may hold its applier back for minutes). Throws DbError.
  ServerState State() {
    const bool waits = cluster_ && purpose_ == Purpose::kPool;
    std::string sql;
    if (waits) sql += "SET SESSION wsrep_sync_wait = 0; ";
    sql += "SELECT @@global.read_only";
    if (cluster_) {
      sql += "; SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_ready', "
             "'wsrep_local_state_comment', 'wsrep_cluster_status')";
    }
    if (waits) sql += "; SET SESSION wsrep_sync_wait = 1";
    ServerState st;
    st.cluster = cluster_;
    try {
      for (const auto& row : rows(sql)) {
        if (row.size() == 1) st.readOnly = row[0];
        if (row.size() != 2) continue;
        if (row[0] == "wsrep_ready") st.ready = row[1];
        if (row[0] == "wsrep_local_state_comment") st.localState = row[1];
        if (row[0] == "wsrep_cluster_status") st.clusterStatus = row[1];
      }
    } catch (const DbError&) {
      // The session's causal reads may not have been set back: it is not used again.
      broken_ = true;
      throw;
    }
    return st;
  }

  std::string Readiness() override { return State().Unfit(); }

  bool Usable() const override {
    if (broken_ || my_ == nullptr) return false;
    // The watch chose another server (this one cannot take writes, or the first of the list
    // can again): this connection is closed and the pool opens one there.
    if (choice_->watched.load() && choice_->first.load() != index_) return false;
    // An idle connection has nothing to read: end of file or an unasked packet (the
    // server's farewell) means the server closed it. One system call, no round trip.
    int fd = static_cast<int>(mysql_get_socket(my_));
    if (fd < 0) return false;
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || n > 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }

 private:
  DbError connError() { return failed(mysql_errno(my_), mysql_error(my_)); }
  DbError stmtError(MYSQL_STMT* stmt) {
    return failed(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
  }
  // The error of `code`; a connection that the error leaves unusable is marked so, and new
  // connections try the next server of the list first.
  DbError failed(unsigned code, const char* message) {
    if (isConnectionLost(code) || code == kErNodeNotReady) {
      broken_ = true;
      size_t expected = index_;
      if (serverCount_ > 1) {
        choice_->first.compare_exchange_strong(expected, (index_ + 1) % serverCount_);
      }
    }
    return makeError(code, message);
  }

  // Runs text-protocol statements (no values); returns the rows of every result, each as
  // its texts (NULL as "").
  std::vector<std::vector<std::string>> rows(std::string_view sql) {
    if (mysql_real_query(my_, sql.data(), sql.size()) != 0) throw connError();
    std::vector<std::vector<std::string>> out;
    for (;;) {
      MYSQL_RES* res = mysql_store_result(my_);
      if (res != nullptr) {
        unsigned n = mysql_num_fields(res);
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
          unsigned long* lengths = mysql_fetch_lengths(res);
          auto& r = out.emplace_back();
          for (unsigned i = 0; i < n; ++i) {
            r.emplace_back(row[i] != nullptr ? std::string(row[i], lengths[i]) : std::string());
          }
        }
        mysql_free_result(res);
      } else if (mysql_field_count(my_) != 0) {
        throw connError();
      }
      int next = mysql_next_result(my_);
      if (next == -1) break;
      if (next > 0) throw connError();
    }
    return out;
  }

  // Runs text-protocol statements (no values) and reads every result; returns the rows
  // changed by the last statement.
  int64_t query(std::string_view sql) {
    if (mysql_real_query(my_, sql.data(), sql.size()) != 0) throw connError();
    int64_t changed = 0;
    for (;;) {
      MYSQL_RES* res = mysql_store_result(my_);
      if (res != nullptr) {
        mysql_free_result(res);
      } else if (mysql_field_count(my_) != 0) {
        throw connError();
      } else {
        changed = static_cast<int64_t>(mysql_affected_rows(my_));
      }
      int next = mysql_next_result(my_);
      if (next == -1) break;
      if (next > 0) throw connError();
    }
    return changed;
  }

  MYSQL_STMT* prepare(std::string_view sql) {
    if (auto it = cache_.find(std::string(sql)); it != cache_.end()) return it->second;
    MYSQL_STMT* stmt = mysql_stmt_init(my_);
    if (stmt == nullptr) throw connError();
    if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
      DbError e = stmtError(stmt);
      mysql_stmt_close(stmt);
      throw e;
    }
    my_bool update = 1;
    mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update);
    // The system issues a fixed set of statement texts; texts built per call (lists of
    // identifiers) start the cache afresh beyond the bound.
    if (cache_.size() >= kMaxCached) clearCache();
    cache_.emplace(std::string(sql), stmt);
    return stmt;
  }

  void clearCache() {
    for (auto& [sql, stmt] : cache_) mysql_stmt_close(stmt);
    cache_.clear();
  }

  void bind(MYSQL_STMT* stmt, const Params& params) {
    unsigned long want = mysql_stmt_param_count(stmt);
    if (want != params.size()) {
      throw DbError(DbError::Kind::kOther, 0,
                    fmt::format("statement takes {} values, {} given", want, params.size()));
    }
    if (want == 0) return;
    binds_.assign(want, MYSQL_BIND{});
    lengths_.assign(want, 0);
    times_.clear();
    times_.reserve(want);
    for (size_t i = 0; i < want; ++i) {
      MYSQL_BIND& b = binds_[i];
      const Value& value = params[i];
      const auto& v = value.storage();
      if (auto p = std::get_if<int64_t>(&v)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = const_cast<int64_t*>(p);
      } else if (auto d = std::get_if<double>(&v)) {
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = const_cast<double*>(d);
      } else if (std::holds_alternative<std::string>(v) ||
                 std::holds_alternative<std::string_view>(v)) {
        std::string_view text = std::holds_alternative<std::string>(v)
                                    ? std::string_view(std::get<std::string>(v))
                                    : std::get<std::string_view>(v);
        if (value.IsTime() && text.ends_with("+00:00")) {
          // DATETIME takes no offset; the session runs in UTC.
          times_.emplace_back(text.substr(0, text.size() - 6));
          text = times_.back();
        }
        b.buffer_type = value.IsBlob() ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(text.data());
        b.buffer_length = text.size();
        lengths_[i] = text.size();
        b.length = &lengths_[i];
      } else {
        b.buffer_type = MYSQL_TYPE_NULL;
      }
    }
    if (mysql_stmt_bind_param(stmt, binds_.data()) != 0) throw stmtError(stmt);
  }

  int64_t fetch(MYSQL_STMT* stmt, const std::function<void(const Row&)>* each) {
    if (mysql_stmt_store_result(stmt) != 0) throw stmtError(stmt);
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    ResultGuard guard{stmt, meta};
    if (meta == nullptr) throw stmtError(stmt);
    unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    std::vector<ResultColumn> cols(n);
    std::vector<MYSQL_BIND> out(n, MYSQL_BIND{});
    for (unsigned i = 0; i < n; ++i) {
      cols[i].name.assign(fields[i].name, fields[i].name_length);
      cols[i].type = fields[i].type;
      // Texts know their longest value (STMT_ATTR_UPDATE_MAX_LENGTH); numbers and times
      // fit in 64 characters. A longer value is read again below.
      size_t size =
          std::max<size_t>(isTextType(fields[i].type) ? fields[i].max_length + 1 : 64, 64);
      cols[i].buffer.resize(size);
    }
    auto bindOut = [&] {
      for (unsigned i = 0; i < n; ++i) {
        out[i] = MYSQL_BIND{};
        out[i].buffer_type = MYSQL_TYPE_STRING;
        out[i].buffer = cols[i].buffer.data();
        out[i].buffer_length = cols[i].buffer.size();
        out[i].length = &cols[i].length;
        out[i].is_null = &cols[i].isNull;
        out[i].error = &cols[i].error;
      }
      if (mysql_stmt_bind_result(stmt, out.data()) != 0) throw stmtError(stmt);
    };
    bindOut();
    int64_t rows = 0;
    MysqlRow source(cols);
    for (;;) {
      int rc = mysql_stmt_fetch(stmt);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) throw stmtError(stmt);
      if (rc == MYSQL_DATA_TRUNCATED) {
        bool rebind = false;
        for (unsigned i = 0; i < n; ++i) {
          if (cols[i].isNull || cols[i].length < cols[i].buffer.size()) continue;
          cols[i].buffer.resize(cols[i].length + 1);
          out[i].buffer = cols[i].buffer.data();
          out[i].buffer_length = cols[i].buffer.size();
          if (mysql_stmt_fetch_column(stmt, &out[i], i, 0) != 0) throw stmtError(stmt);
          rebind = true;
        }
        if (rebind) bindOut();
      }
      for (auto& c : cols) {
        if (!c.isNull && (c.type == MYSQL_TYPE_DATETIME || c.type == MYSQL_TYPE_TIMESTAMP)) {
          c.timeText = normalTime({c.buffer.data(), std::min<size_t>(c.length, c.buffer.size())});
        }
      }
      ++rows;
      if (each != nullptr && *each) (*each)(Row(source));
    }
    return rows;
  }

  static constexpr size_t kMaxCached = 128;

  MYSQL* my_ = nullptr;
  size_t index_;
  size_t serverCount_ = 1;
  std::shared_ptr<ServerChoice> choice_;
  Purpose purpose_;
  bool cluster_ = false;  // a cluster node (wsrep_on)
  bool broken_ = false;
  bool inTx_ = false;
  bool writeTx_ = false;
  std::unordered_map<std::string, MYSQL_STMT*> cache_;
  std::vector<MYSQL_BIND> binds_;
  std::vector<unsigned long> lengths_;
  std::vector<std::string> times_;
};

class MysqlEngine final : public Engine {
 public:
  explicit MysqlEngine(Settings s)
      : settings_(std::move(s)),
        choice_(std::make_shared<ServerChoice>(settings_.socket.empty() ? settings_.servers.size()
                                                                        : 1)) {
    if (choice_->fit.size() > 1) {
      choice_->watched.store(true);
      watch_ = std::thread([this] { watchLoop(); });
    }
  }
  ~MysqlEngine() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (watch_.joinable()) watch_.join();
  }

  // Tries the servers in turn from `first`, those the watch last saw fit before the others;
  // fails with the last error when none answers.
  std::unique_ptr<Conn> Connect() override {
    const size_t n = choice_->fit.size();
    const size_t start = choice_->first.load() % n;
    std::optional<DbError> last;
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t k = 0; k < n; ++k) {
        size_t i = (start + k) % n;
        if (choice_->fit[i].load() != (pass == 0)) continue;
        try {
          auto conn = std::make_unique<MysqlConn>(settings_, i, choice_);
          conn->SetServerCount(n);
          if (i != start) choice_->first.store(i);
          return conn;
        } catch (const DbError& e) {
          last = e;
        }
      }
    }
    throw *last;
  }

 private:
  // Once a second, the state of every server of the list, each on a connection of its own
  // that never waits for the cluster: `first` becomes the first server of the list that
  // can take writes. So an instance leaves a node that lost its quorum, is a state
  // transfer's donor (rsync holds every write there) or is still joining, and comes back to
  // its own node once that is synced again.
  void watchLoop() {
    const size_t n = choice_->fit.size();
    std::vector<std::unique_ptr<MysqlConn>> conns(n);
    std::vector<std::string> why(n);
    std::vector<int> fitRounds(n, 0);  // rounds in a row each server was seen fit
    std::unique_lock lock(mutex_);
    while (!stop_) {
      lock.unlock();
      for (size_t i = 0; i < n; ++i) {
        std::string unfit;
        try {
          if (!conns[i]) conns[i] = std::make_unique<MysqlConn>(settings_, i, choice_, Purpose::kWatch);
          unfit = conns[i]->State().Unfit();
        } catch (const DbError& e) {
          conns[i].reset();
          unfit = e.what();
        }
        choice_->fit[i].store(unfit.empty());
        fitRounds[i] = unfit.empty() ? fitRounds[i] + 1 : 0;
        if (unfit != why[i]) {
          if (unfit.empty()) {
            log::AppLogger::Info("database server fit again", {{"server", settings_.Where(i)}});
          } else {
            log::AppLogger::Warn("database server unfit for writes",
                                 {{"server", settings_.Where(i)}, {"error", unfit}});
          }
          why[i] = unfit;
        }
      }
      // A server is left at once when it cannot take writes, and taken back only once it has
      // stayed fit for a few rounds: a node that has just rejoined is still catching up.
      const size_t current = choice_->first.load();
      for (size_t i = 0; i < n; ++i) {
        if (!choice_->fit[i].load()) continue;
        if (i != current && fitRounds[i] < kRoundsBeforeReturn && choice_->fit[current].load()) {
          continue;
        }
        size_t was = choice_->first.exchange(i);
        if (was != i) {
          log::AppLogger::Info("database server chosen", {{"server", settings_.Where(i)}});
        }
        break;
      }
      lock.lock();
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
    }
  }

  static constexpr int kRoundsBeforeReturn = 3;

  Settings settings_;
  std::shared_ptr<ServerChoice> choice_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  std::thread watch_;
};

}  // namespace

std::unique_ptr<Engine> NewMysqlEngine(const DbConfig& config, std::string password) {
  // The client library's process-wide set-up, once, before connections open on any thread.
  static const bool ready = [] { return mysql_library_init(0, nullptr, nullptr) == 0; }();
  if (!ready) throw DbError(DbError::Kind::kOther, 0, "the MySQL client library cannot start");
  Settings s;
  s.servers = parseServers(config.Host, config.Port > 0 ? static_cast<unsigned>(config.Port) : 3306);
  s.user = config.User;
  s.password = std::move(password);
  s.dbName = config.DbName;
  s.socket = config.DriverOptions.Connection.SocketPath;
  return std::make_unique<MysqlEngine>(std::move(s));
}

}  // namespace tessarine::db::detail

namespace tessarine::db {

std::unique_ptr<Database> OpenMysql(const DbConfig& config, DbOptions options) {
  auto engine = detail::NewMysqlEngine(config, options.Password);
  auto first = engine->Connect();
  return Database::WithEngine(config, std::move(options), std::move(engine), std::move(first));
}

const Dialect& MysqlDialect() {
  // MariaDB is reached through the same dialect: it reads MySQL's DDL and statements.
  static const Dialect d{.Name = "mysql",
                         .SchemaFolder = "mysql",
                         .Kind = Storage::kServer,
                         .IdentifierQuote = '`',
                         .Marks = ParameterMarks::kQuestion,
                         .DefaultPort = 3306,
                         .Open = OpenMysql};
  return d;
}

}  // namespace tessarine::db
