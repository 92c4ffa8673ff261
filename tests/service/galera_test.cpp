// Two service processes on a three-node Galera cluster under a mixed load while the node of
// one of them is killed and brought back. Runs in ctest's "galera:" set against the cluster
// that tests/support/galera.sh starts (folder TESSARINE_TEST_GALERA), inside the cluster's
// network namespace where there is one. Each phase lasts until the cluster reports the state
// it waits for and both instances have served more requests, never for a fixed time.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "db/db.hpp"
#include "support/http_client.hpp"
#include "support/galera_cluster.hpp"
#include "support/network.hpp"
#include "support/process.hpp"
#include "support/test_service.hpp"
#include "support/wait.hpp"

namespace tessarine::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

const std::string kWb = "/view/api/workbook";

using Cluster = GaleraCluster;

std::optional<Cluster> sharedCluster() { return SharedGaleraCluster(); }

// Runs the cluster script and waits for it. `node` counts from 1 here, unlike in `nodeDb`, so 1
// means the node behind `port[0]`. The result is the script's exit code, or -1 if the shell did
// not exit normally.
int galera(const Cluster& c, const std::string& command, int node) {
  std::string line = "bash '" + std::string(TESSARINE_GALERA_SCRIPT) + "' " + command + " '" +
                     c.dir + "' " + std::to_string(node) + " >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A connection straight to node `n` (0-based), on `schema` ("" for none). Every read waits
// until the node has applied what the cluster committed before it.
std::unique_ptr<db::Database> nodeDb(const Cluster& c, int n, const std::string& schema) {
  db::DbConfig config;
  config.Type = "mysql";
  config.Host = "127.0.0.1";
  config.Port = c.port[n];
  config.User = "tessarine";
  config.DbName = schema;
  db::DbOptions o;
  o.Password = c.password;
  // wsrep_sync_wait, set below, is a session variable and covers just the connection it is run on.
  // With a pool of one, later queries have no second connection without the setting to land on.
  o.MaxConnections = 1;
  o.StatementLog = [](std::string_view) {};
  auto db = db::Database::Open(config, std::move(o));
  db->Root().Exec("SET SESSION wsrep_sync_wait = 1");
  return db;
}

// True when node `n` (0-based) reports itself synced and ready in a primary component of
// `size` nodes. A node that cannot be reached is in none.
bool inCluster(const Cluster& c, int n, int size) {
  try {
    db::DbConfig config;
    config.Type = "mysql";
    config.Host = "127.0.0.1";
    config.Port = c.port[n];
    config.User = "tessarine";
    db::DbOptions o;
    o.Password = c.password;
    o.MaxConnections = 1;
    o.StatementLog = [](std::string_view) {};
    auto db = db::Database::Open(config, std::move(o));
    std::map<std::string, std::string> status;
    db->Root().Query(
        "SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_local_state_comment', 'wsrep_ready', "
        "'wsrep_cluster_status', 'wsrep_cluster_size')",
        {}, [&](const db::Row& r) { status[r.Text(0)] = r.Text(1); });
    return status["wsrep_local_state_comment"] == "Synced" && status["wsrep_ready"] == "ON" &&
           status["wsrep_cluster_status"] == "Primary" &&
           status["wsrep_cluster_size"] == std::to_string(size);
  } catch (const std::exception&) {
    return false;
  }
}

// A failed request: when it was sent and when its answer (or error) came.
struct Failure {
  Clock::time_point sent, answered;
  std::string what;
};

// What one worker saw: acknowledged creations, per workbook the value of the last
// acknowledged save and the values sent after it whose answer did not say, the failed
// requests, and per instance the requests it served.
struct Outcome {
  std::mutex mutex;
  std::vector<std::string> created;
  std::map<std::string, int> lastAcked;
  std::map<std::string, std::set<int>> unknownAfter;
  std::vector<Failure> failures;
  std::atomic<int> requests{0};
  std::atomic<int> served[2] = {0, 0};
};

class GaleraClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = sharedCluster();
    if (!c) GTEST_SKIP() << "no Galera cluster for this run (TESSARINE_TEST_GALERA)";
    c_ = *c;
    // Into the cluster's network namespace before any thread or child process starts: the
    // nodes are reached there, and the instances' ports are private to it too.
    if (c_.netnsHolder != 0) {
      ASSERT_TRUE(JoinNetworkOf(c_.netnsHolder)) << "cannot join the cluster's network namespace";
    }
    schema_ = "g_" + std::to_string(::getpid());
    nodeDb(c_, 0, "")->Root().Exec("CREATE DATABASE `" + schema_ + "`");
    dir_ = MakeTempDir("galera");
    // Instance i works on node i and fails over to the others in turn.
    for (int i = 0; i < 2; ++i) {
      std::string hosts;
      for (int k = 0; k < 3; ++k) {
        if (!hosts.empty()) hosts += ',';
        hosts += "127.0.0.1:" + std::to_string(c_.port[(i + k) % 3]);
      }
      ports_[i] = FreePort();
      std::map<std::string, std::string> env{
          {"DB_TYPE", "mysql"},         {"DB_HOST", hosts},
          {"DB_USER", "tessarine"},     {"DB_PASSWORD", c_.password},
          {"DB_NAME", schema_},         {"PORT", std::to_string(ports_[i])},
          {"SECURE_SESSION_KEY", std::string(64, 'b')},
          {"HOME", dir_.string()},      {"XDG_CONFIG_HOME", (dir_ / std::to_string(i)).string()}};
      procs_[i] =
          std::make_unique<ChildProcess>(TESSARINE_SERVER_EXE, std::vector<std::string>{}, env);
      ASSERT_TRUE(procs_[i]->WaitForStderr("Listening on ", 60s)) << procs_[i]->Stderr();
      ASSERT_TRUE(WaitFor([&] { return CanConnect(ports_[i]); }, 10s)) << procs_[i]->Stderr();
    }
  }
  void TearDown() override {
    for (auto& p : procs_) {
      if (!p) continue;
      p->Signal(SIGTERM);
      p->Wait(10s);
    }
    if (!schema_.empty()) {
      try {
        nodeDb(c_, 1, "")->Root().Exec("DROP DATABASE IF EXISTS `" + schema_ + "`");
      } catch (const std::exception&) {
      }
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  HttpClient client(int i) { return HttpClient("http://127.0.0.1:" + std::to_string(ports_[i])); }

  // A local account made and signed in on instance `i`.
  HttpClient signedIn(int i, const std::string& email) {
    HttpClient c = client(i);
    auto made = c.PostJSON("/view/api/user/create",
                           {{"name", email}, {"email", email}, {"password", "pw-secret-1"}}, false);
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which this function's
    // return type does not allow.
    EXPECT_EQ(made.status, 200) << made.body;
    auto login =
        c.PostJSON("/view/api/user/login", {{"email", email}, {"password", "pw-secret-1"}}, false);
    EXPECT_EQ(login.status, 200) << login.body;
    c.Get("/view/api/app/init");
    return c;
  }

  // Counts the retry messages in the standard output of both servers. It dereferences both
  // processes, so it needs a completed `SetUp`.
  int retriesLogged() {
    int n = 0;
    for (auto& p : procs_) {
      std::string out = p->Stdout();
      for (size_t pos = 0; (pos = out.find("database retry", pos)) != std::string::npos; ++pos) ++n;
    }
    return n;
  }

  Cluster c_;
  std::string schema_;
  std::filesystem::path dir_;
  uint16_t ports_[2] = {0, 0};
  std::unique_ptr<ChildProcess> procs_[2];
};

// The error code of a JSON reply. A body that is not a JSON object, or has no `code`, gives "", so
// callers can compare the result without checking the body first.
std::string codeOf(const HttpResponse& r) {
  try {
    return Json::parse(r.body).value("code", "");
  } catch (const std::exception&) {
    return "";
  }
}

TEST_F(GaleraClusterTest, TwoInstancesRideOutTheLossAndReturnOfANode) {
  // Four people, two on each instance, each with a workbook of their own; all four edit one
  // shared workbook too, so that saves and locks from both nodes collide.
  std::vector<HttpClient> people;
  for (int p = 0; p < 4; ++p) people.push_back(signedIn(p % 2, "p" + std::to_string(p) + "@x.test"));
  std::vector<std::string> own(4), ids(4);
  for (int p = 0; p < 4; ++p) {
    auto made = people[p].PostJSON(kWb + "/create", {{"name", "own"}, {"description", "d"}});
    ASSERT_EQ(made.status, 200) << made.body;
    own[p] = Json::parse(made.body)["data"]["id"];
  }
  auto shared = people[0].PostJSON(kWb + "/create", {{"name", "shared"}, {"description", "d"}});
  ASSERT_EQ(shared.status, 200) << shared.body;
  const std::string sharedId = Json::parse(shared.body)["data"]["id"];
  {
    // The others become editors of the shared workbook (their ids from the access list).
    Json acl = Json::array();
    for (int p = 1; p < 4; ++p) {
      auto me = people[p].RequestWithCSRF("GET", "/view/api/app/init");
      std::string id = Json::parse(me.body)["data"]["user"].value("id", "");
      ASSERT_FALSE(id.empty()) << me.body;
      acl.push_back({{"user", id}, {"role", "editor"}});
    }
    auto grant = people[0].PostJSON(kWb + "/update", {{"id", sharedId}, {"acl", acl}});
    ASSERT_EQ(grant.status, 200) << grant.body;
  }

  Outcome out;
  std::atomic<bool> stop{false};
  std::atomic<int> counter{0};
  auto worker = [&](int p) {
    HttpClient c = people[p];
    int step = 0;
    bool ok = true;  // no failure in this step
    auto failed = [&](Clock::time_point at, const std::string& what) {
      ok = false;
      std::lock_guard lock(out.mutex);
      out.failures.push_back({at, Clock::now(), what});
    };
    while (!stop) {
      ok = true;
      ++step;
      const bool toShared = step % 3 == 0;
      const std::string& wb = toShared ? sharedId : own[p];
      const int value = ++counter;
      auto at = Clock::now();
      out.requests++;
      try {
        switch (step % 5) {
          case 0: {  // a new workbook
            auto r = c.PostJSON(kWb + "/create", {{"name", "n" + std::to_string(value)}, {"description", "d"}});
            if (r.status == 200) {
              std::lock_guard lock(out.mutex);
              out.created.push_back(Json::parse(r.body)["data"]["id"]);
            } else {
              failed(at, "create " + std::to_string(r.status) + " " + r.body);
            }
            break;
          }
          case 1:
          case 3: {  // a save
            {
              std::lock_guard lock(out.mutex);
              out.unknownAfter[wb].insert(value);
            }
            auto r = c.PostJSON(kWb + "/" + wb + "/content", {{"content", {{"v", value}}}});
            std::lock_guard lock(out.mutex);
            if (r.status == 200) {
              out.lastAcked[wb] = value;
              out.unknownAfter[wb].clear();
            } else if (codeOf(r) == "wb_locked_by_another") {
              out.unknownAfter[wb].erase(value);  // a proper refusal: another holds the lock
            } else {
              if (codeOf(r) != "database_unavailable") out.unknownAfter[wb].erase(value);
              ok = false;
              out.failures.push_back({at, Clock::now(), "save " + std::to_string(r.status) + " " + r.body});
            }
            break;
          }
          case 2: {  // a lock and its release
            auto r = c.RequestWithCSRF("GET", kWb + "/" + wb + "/lock");
            std::string code = codeOf(r);
            if (r.status != 200 && code != "wb_already_locked") {
              failed(at, "lock " + std::to_string(r.status) + " " + r.body);
              break;
            }
            if (r.status == 200) {
              auto u = c.RequestWithCSRF("POST", kWb + "/" + wb + "/unlock");
              if (u.status != 200) failed(at, "unlock " + std::to_string(u.status) + " " + u.body);
            }
            break;
          }
          default: {  // reads
            auto r = c.RequestWithCSRF("GET", kWb + "/" + wb + "/content");
            if (r.status != 200) failed(at, "read " + std::to_string(r.status) + " " + r.body);
            auto l = c.RequestWithCSRF("GET", kWb + "/list/my");
            if (l.status != 200) failed(at, "list " + std::to_string(l.status) + " " + l.body);
            break;
          }
        }
      } catch (const std::exception& e) {
        failed(at, std::string("transport: ") + e.what());
      }
      if (ok) out.served[p % 2]++;
    }
  };

  std::vector<std::thread> threads;
  for (int p = 0; p < 4; ++p) threads.emplace_back(worker, p);
  auto finish = [&] {
    stop = true;
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  };
  // The workers stop (and are joined) on every way out, a failed assertion included.
  struct Joiner {
    std::function<void()> f;
    ~Joiner() { f(); }
  } joiner{finish};
  // Until both instances have served this many more requests than `from`.
  constexpr int kServedPerPhase = 40;
  auto servedMore = [&](const int (&from)[2]) {
    return WaitFor([&] { return out.served[0] >= from[0] + kServedPerPhase && out.served[1] >= from[1] + kServedPerPhase; },
                   60s);
  };
  auto servedNow = [&](int (&into)[2]) {
    into[0] = out.served[0];
    into[1] = out.served[1];
  };
  int mark[2] = {0, 0};

  // Both instances under load before the loss.
  ASSERT_TRUE(servedMore(mark)) << "the instances did not serve " << kServedPerPhase << " requests each";
  const auto killedAt = Clock::now();
  ASSERT_EQ(galera(c_, "kill", 1), 0);  // instance 0's node
  // The two others form a primary component of their own.
  const bool reformed =
      WaitFor([&] { return inCluster(c_, 1, 2) && inCluster(c_, 2, 2); }, 60s, 100ms);
  const auto reformedAt = Clock::now();
  ASSERT_TRUE(reformed) << "nodes 2 and 3 did not report a primary cluster of two";
  // Both instances serve on without the node, instance 0 through another.
  servedNow(mark);
  ASSERT_TRUE(servedMore(mark)) << "the instances did not serve on without node 1";
  const auto restartAt = Clock::now();
  const int restarted = galera(c_, "restart", 1);  // returns once node 1 is synced
  const auto backAt = Clock::now();
  ASSERT_EQ(restarted, 0) << "node 1 did not rejoin";
  EXPECT_TRUE(WaitFor([&] { return inCluster(c_, 0, 3) && inCluster(c_, 1, 3) && inCluster(c_, 2, 3); },
                      60s, 100ms))
      << "the three nodes do not report one primary cluster of three";
  // And serve on with the node back.
  servedNow(mark);
  ASSERT_TRUE(servedMore(mark)) << "the instances did not serve on after node 1 came back";
  finish();

  auto secs = [&](Clock::time_point t) {
    return std::chrono::duration<double>(t - killedAt).count();
  };
  const int retries = retriesLogged();
  std::cout << "requests " << out.requests << ", failures " << out.failures.size()
            << ", retries " << retries << "; cluster of two " << secs(reformedAt)
            << " s after the kill; node back " << secs(restartAt) << " s to " << secs(backAt)
            << " s after the kill\n";
  RecordProperty("retries", retries);
  RecordProperty("requests", out.requests.load());
  // Failures only of requests under way while the cluster was losing the node: answered
  // after the kill, and sent before the two others reported their own primary cluster
  // (or within 4 s of the kill, where the cluster was quicker than that).
  const auto lastSent = std::max(reformedAt, killedAt + 4s);
  for (const auto& f : out.failures) {
    EXPECT_TRUE(f.answered >= killedAt && f.sent <= lastSent)
        << "failed: sent " << secs(f.sent) << " s, answered " << secs(f.answered)
        << " s after the kill (cluster of two at " << secs(reformedAt) << " s): " << f.what;
  }

  // Everything acknowledged is on every node, the returned one included.
  ASSERT_FALSE(out.created.empty());
  for (int n = 0; n < 3; ++n) {
    auto db = nodeDb(c_, n, schema_);
    for (const auto& id : out.created) {
      EXPECT_EQ(db->Root().Query("SELECT 1 FROM workbook WHERE id = ?", {id}, nullptr), 1)
          << "workbook " << id << " missing on node " << n + 1;
    }
    for (const auto& [wb, value] : out.lastAcked) {
      std::string stored;
      db->Root().Query(
          "SELECT wbc.content FROM workbook wb JOIN workbook_content wbc ON wbc.id = wb.content_id "
          "WHERE wb.id = ?",
          {wb}, [&](const db::Row& r) { stored = r.Text(0); });
      int v = Json::parse(stored).value("v", -1);
      bool allowed = v == value || out.unknownAfter[wb].contains(v);
      EXPECT_TRUE(allowed) << "node " << n + 1 << " workbook " << wb << " holds " << v
                           << ", last acknowledged " << value;
    }
  }
}

}  // namespace
}  // namespace tessarine::testing
