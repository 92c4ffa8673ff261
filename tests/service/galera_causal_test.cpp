// What one instance acknowledged binds every instance at once: three service processes,
// each on its own node of a three-node Galera cluster, with writers in the background.
// A save is read back through another instance, a lock taken through one refuses saves
// through another, a workbook created through one opens through another; a node that
// cannot take writes is left for a synced one and taken back once synced, and readiness
// follows the node. Runs in ctest's "galera:" set (cluster folder TESSARINE_TEST_GALERA).
// Case groups: GaleraCausalTest (the three probes), GaleraNodeStateTest (desync, readiness).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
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
using Json = nlohmann::json;

const std::string kWb = "/view/api/workbook";

using Nodes = GaleraCluster;

std::optional<Nodes> cluster() { return SharedGaleraCluster(); }

// A connection straight to node `n` (0-based) that reads what the cluster committed.
std::unique_ptr<db::Database> node(const Nodes& c, int n, const std::string& schema = "") {
  db::DbConfig config;
  config.Type = "mysql";
  config.Host = "127.0.0.1";
  config.Port = c.port[n];
  config.User = "tessarine";
  config.DbName = schema;
  db::DbOptions o;
  o.Password = c.password;
  o.MaxConnections = 1;
  o.StatementLog = [](std::string_view) {};
  return db::Database::Open(config, std::move(o));
}

std::string codeOf(const HttpResponse& r) {
  auto j = Json::parse(r.body, nullptr, false);
  return j.is_object() ? j.value("code", "") : "";
}

class GaleraInstances : public ::testing::Test {
 protected:
  // Instance i works on node i, the other nodes after it in the list; `nodesListed` nodes.
  void start(int instances, int nodesListed) {
    auto c = cluster();
    if (!c) GTEST_SKIP() << "no Galera cluster for this run (TESSARINE_TEST_GALERA)";
    c_ = *c;
    // Into the cluster's network namespace before any thread or child process starts: the
    // nodes are reached there, and the instances' ports are private to it too.
    if (c_.netnsHolder != 0) {
      ASSERT_TRUE(JoinNetworkOf(c_.netnsHolder)) << "cannot join the cluster's network namespace";
    }
    schema_ = "gc_" + std::to_string(::getpid()) + "_" + std::to_string(instances);
    node(c_, 0)->Root().Exec("CREATE DATABASE `" + schema_ + "`");
    dir_ = MakeTempDir("galera-causal");
    for (int i = 0; i < instances; ++i) {
      std::string hosts;
      for (int k = 0; k < nodesListed; ++k) {
        if (!hosts.empty()) hosts += ',';
        hosts += "127.0.0.1:" + std::to_string(c_.port[(i + k) % 3]);
      }
      ports_.push_back(FreePort());
      std::map<std::string, std::string> env{
          {"DB_TYPE", "mysql"},     {"DB_HOST", hosts},
          {"DB_USER", "tessarine"}, {"DB_PASSWORD", c_.password},
          {"DB_NAME", schema_},     {"PORT", std::to_string(ports_.back())},
          {"SECURE_SESSION_KEY", std::string(64, 'c')},
          {"HOME", dir_.string()},  {"XDG_CONFIG_HOME", (dir_ / std::to_string(i)).string()}};
      procs_.push_back(
          std::make_unique<ChildProcess>(TESSARINE_SERVER_EXE, std::vector<std::string>{}, env));
      ASSERT_TRUE(procs_.back()->WaitForStderr("Listening on ", 60s)) << procs_.back()->Stderr();
      ASSERT_TRUE(WaitForPort(ports_.back(), 60s)) << procs_.back()->Stderr();
    }
  }
  void TearDown() override {
    for (auto& p : procs_) {
      p->Signal(SIGTERM);
      p->Wait(10s);
    }
    if (!schema_.empty()) {
      try {
        node(c_, 1)->Root().Exec("DROP DATABASE IF EXISTS `" + schema_ + "`");
      } catch (const std::exception&) {
      }
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  HttpClient client(int i) { return HttpClient("http://127.0.0.1:" + std::to_string(ports_[i])); }

  // A local account made through instance 0; `id` takes its id.
  HttpClient signedIn(int i, const std::string& email, std::string* id = nullptr) {
    HttpClient maker = client(0);
    auto made = maker.PostJSON("/view/api/user/create",
                               {{"name", email}, {"email", email}, {"password", "pw-secret-1"}}, false);
    EXPECT_EQ(made.status, 200) << made.body;
    HttpClient c = client(i);
    auto login =
        c.PostJSON("/view/api/user/login", {{"email", email}, {"password", "pw-secret-1"}}, false);
    EXPECT_EQ(login.status, 200) << login.body;
    if (id != nullptr) *id = Json::parse(login.body)["data"].value("id", "");
    c.Get("/view/api/app/init");
    return c;
  }

  // The same session on instance `i`.
  HttpClient on(HttpClient c, int i) {
    HttpClient other = client(i);
    other.Cookies() = c.Cookies();
    return other;
  }

  Nodes c_;
  std::string schema_;
  std::filesystem::path dir_;
  std::vector<uint16_t> ports_;
  std::vector<std::unique_ptr<ChildProcess>> procs_;
};

// Writers that keep every node applying others' transactions while the probes run.
class Background {
 public:
  Background(std::vector<HttpClient> clients, std::vector<std::string> workbooks) {
    for (size_t i = 0; i < clients.size(); ++i) {
      threads_.emplace_back([this, c = clients[i], wb = workbooks[i]]() mutable {
        for (int v = 0; !stop_; ++v) {
          c.PostJSON(kWb + "/" + wb + "/content", {{"content", {{"filler", v}, {"pad", std::string(2000, 'x')}}}});
          ++saves_;
        }
      });
    }
  }
  ~Background() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  int saves() const { return saves_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> saves_{0};
  std::vector<std::thread> threads_;
};

class GaleraCausalTest : public GaleraInstances {};

TEST_F(GaleraCausalTest, AcknowledgedOnOneInstanceIsSeenByEveryOther) {
  start(3, 3);
  std::string bobId;
  HttpClient ann = signedIn(0, "ann@x.test");
  HttpClient bob = signedIn(1, "bob@x.test", &bobId);
  std::vector<HttpClient> annOn = {ann, on(ann, 1), on(ann, 2)};
  std::vector<HttpClient> bobOn = {on(bob, 0), bob, on(bob, 2)};

  auto create = [](HttpClient& c, const std::string& name) {
    auto r = c.PostJSON(kWb + "/create", {{"name", name}, {"description", "d"}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body)["data"].value("id", "");
  };
  const std::string shared = create(ann, "shared");
  ASSERT_EQ(ann.PostJSON(kWb + "/update", {{"id", shared}, {"acl", {{{"user", bobId}, {"role", "editor"}}}}}).status, 200);
  std::vector<HttpClient> writers = {on(ann, 1), on(bob, 2), on(ann, 0)};
  std::vector<std::string> filler = {create(ann, "f1"), create(ann, "f2"), create(ann, "f3")};
  Background load(writers, filler);

  // Save through instance i, read through instance i+1.
  int stale = 0, saveFailures = 0;
  for (int round = 0; round < 150; ++round) {
    HttpClient& saver = annOn[round % 3];
    HttpClient& reader = annOn[(round + 1) % 3];
    auto saved = saver.PostJSON(kWb + "/" + shared + "/content", {{"content", {{"v", round}}}});
    if (saved.status != 200) {
      ++saveFailures;
      continue;
    }
    auto read = reader.RequestWithCSRF("GET", kWb + "/" + shared + "/content");
    ASSERT_EQ(read.status, 200) << read.body;
    if (Json::parse(read.body)["data"]["content"].value("v", -1) != round) ++stale;
  }
  EXPECT_EQ(stale, 0) << "reads through another instance that missed an acknowledged save";
  EXPECT_EQ(saveFailures, 0);

  // A lock acknowledged through instance i refuses bob's save through instance i+1; bob's
  // save racing ann's lock is either refused or seen by the lock.
  int accepted = 0, raceViolations = 0;
  for (int round = 0; round < 60; ++round) {
    HttpClient& locker = annOn[round % 3];
    HttpClient& saver = bobOn[(round + 1) % 3];
    if (round % 2 == 0) {
      auto lock = locker.RequestWithCSRF("GET", kWb + "/" + shared + "/lock");
      ASSERT_EQ(lock.status, 200) << lock.body;
      auto save = saver.PostJSON(kWb + "/" + shared + "/content", {{"content", {{"bob", round}}}});
      if (save.status == 200) ++accepted;
      EXPECT_TRUE(save.status == 200 || codeOf(save) == "wb_locked_by_another") << save.body;
    } else {
      HttpResponse lock, save;
      std::thread t([&] { lock = locker.RequestWithCSRF("GET", kWb + "/" + shared + "/lock"); });
      save = saver.PostJSON(kWb + "/" + shared + "/content", {{"content", {{"bob", round}}}});
      t.join();
      ASSERT_EQ(lock.status, 200) << lock.body;
      if (save.status == 200) {
        // The save came first: the lock's reply holds it.
        uint64_t lockSaw = Json::parse(lock.body)["data"].value("contentVersion", 0);
        uint64_t saved = Json::parse(save.body)["data"].value("contentVersion", 0);
        EXPECT_GE(lockSaw, saved) << "a save accepted after a lock that did not see it: "
                                  << lock.body.substr(0, 300) << "\n" << save.body.substr(0, 300);
        if (lockSaw < saved) ++raceViolations;
      } else {
        EXPECT_EQ(codeOf(save), "wb_locked_by_another") << save.body;
      }
    }
    ASSERT_EQ(locker.PostJSON(kWb + "/" + shared + "/unlock", Json::object()).status, 200);
  }
  EXPECT_EQ(accepted, 0) << "saves accepted while another held an acknowledged lock";
  EXPECT_EQ(raceViolations, 0) << "saves accepted after a lock that did not see them";

  // Created through instance i, opened through instance i+1.
  int missing = 0;
  for (int round = 0; round < 150; ++round) {
    std::string id = create(annOn[round % 3], "c" + std::to_string(round));
    auto open = annOn[(round + 1) % 3].RequestWithCSRF("GET", kWb + "/" + id);
    if (open.status != 200) ++missing;
  }
  EXPECT_EQ(missing, 0) << "workbooks not found through another instance just after creation";
  std::cout << "background saves during the probes: " << load.saves() << "\n";
  EXPECT_GT(load.saves(), 0);
}

class GaleraNodeStateTest : public GaleraInstances {};

// The number of the instance's connections on node `n`.
int64_t connectionsOn(const Nodes& c, int n, const std::string& schema) {
  int64_t count = 0;
  node(c, n)->Root().Query(
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'tessarine' AND DB = ?",
      {schema}, [&](const db::Row& r) { count = r.Int(0); });
  return count;
}

// Asks `probe` until it holds, for at most `limit`; whether it did.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& probe) {
  return WaitFor(probe, limit, 100ms);
}

// Node 1 desynced (as a state transfer's donor is): the instance whose own node it is moves
// its connections to node 2 and keeps serving; synced again, it comes back.
TEST_F(GaleraNodeStateTest, InstanceLeavesANodeThatIsNotSyncedAndComesBack) {
  start(1, 3);
  HttpClient ann = signedIn(0, "ann@x.test");
  auto made = ann.PostJSON(kWb + "/create", {{"name", "w"}, {"description", "d"}});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string wb = Json::parse(made.body)["data"]["id"];
  ASSERT_GT(connectionsOn(c_, 0, schema_), 0);

  auto admin = node(c_, 0);
  admin->Root().Exec("SET GLOBAL wsrep_desync = ON");
  bool moved = within(5s, [&] {
    ann.RequestWithCSRF("GET", kWb + "/" + wb + "/content");
    return connectionsOn(c_, 0, schema_) == 0 && connectionsOn(c_, 1, schema_) > 0;
  });
  auto saved = ann.PostJSON(kWb + "/" + wb + "/content", {{"content", {{"v", 1}}}});
  auto ready = client(0).Get("/readyz").status;
  admin->Root().Exec("SET GLOBAL wsrep_desync = OFF");
  EXPECT_TRUE(moved) << "the instance's connections did not leave node 1";
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(ready, 200);
  EXPECT_TRUE(within(10s, [&] {
    ann.RequestWithCSRF("GET", kWb + "/" + wb + "/content");
    return connectionsOn(c_, 0, schema_) > 0 && connectionsOn(c_, 1, schema_) == 0;
  })) << "the instance did not come back to its own node";
}

// An instance that knows one node alone is not ready while that node is not synced (its
// reply within 2 s), and ready again once it is.
TEST_F(GaleraNodeStateTest, ReadinessFollowsTheNode) {
  start(1, 1);
  HttpClient anyone = client(0);
  ASSERT_EQ(anyone.Get("/readyz").status, 200);
  auto admin = node(c_, 0);
  admin->Root().Exec("SET GLOBAL wsrep_desync = ON");
  auto asked = std::chrono::steady_clock::now();
  auto notReady = anyone.Get("/readyz");
  auto took = std::chrono::steady_clock::now() - asked;
  admin->Root().Exec("SET GLOBAL wsrep_desync = OFF");
  EXPECT_EQ(notReady.status, 503) << notReady.body;
  EXPECT_LT(took, 2500ms);
  // The log says why; the reply does not.
  EXPECT_NE(procs_[0]->Stdout().find("not ready for writes"), std::string::npos);
  EXPECT_EQ(notReady.body.find("wsrep"), std::string::npos) << notReady.body;
  EXPECT_TRUE(within(10s, [&] { return anyone.Get("/readyz").status == 200; }));
}

int galeraScript(const Nodes& c, const std::string& command, int node) {
  std::string line = "bash '" + std::string(TESSARINE_GALERA_SCRIPT) + "' " + command + " '" +
                     c.dir + "' " + std::to_string(node) + " >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A node whose data folder was lost rejoins with a full state transfer (rsync: its donor
// holds every write while it copies) while two instances save: no request waits more than
// 10 s, and every one succeeds.
TEST_F(GaleraNodeStateTest, RejoinWithAFullStateTransferDoesNotStallTheService) {
  start(2, 3);
  HttpClient ann = signedIn(0, "ann@x.test");
  std::vector<HttpClient> onEach = {ann, on(ann, 1)};
  std::vector<std::string> wbs;
  for (int i = 0; i < 2; ++i) {
    auto made = ann.PostJSON(kWb + "/create", {{"name", "r" + std::to_string(i)}, {"description", "d"}});
    ASSERT_EQ(made.status, 200) << made.body;
    wbs.push_back(Json::parse(made.body)["data"]["id"]);
  }
  // Node 2 (instance 1's own node) is gone and loses its data; instance 1 works on node 3.
  ASSERT_EQ(galeraScript(c_, "kill", 2), 0);
  std::filesystem::path data = std::filesystem::path(c_.dir) / "nodes" / "node2" / "data";
  std::filesystem::remove_all(data);
  std::filesystem::create_directories(data);
  std::system(("chown --reference='" + data.parent_path().string() + "' '" + data.string() + "'").c_str());

  std::atomic<bool> stop{false};
  std::atomic<int64_t> longestMs{0};
  std::mutex failureMutex;
  std::string firstFailure;
  std::atomic<int> saves{0}, failed{0};
  std::vector<std::thread> savers;
  for (int i = 0; i < 2; ++i) {
    savers.emplace_back([&, i] {
      HttpClient c = onEach[i];
      for (int v = 0; !stop; ++v) {
        auto at = std::chrono::steady_clock::now();
        auto r = c.PostJSON(kWb + "/" + wbs[i] + "/content", {{"content", {{"v", v}, {"pad", std::string(4000, 'p')}}}});
        int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - at).count();
        for (int64_t seen = longestMs; ms > seen && !longestMs.compare_exchange_weak(seen, ms);) {
        }
        (r.status == 200 ? saves : failed)++;
        if (r.status != 200) {
          std::lock_guard lock(failureMutex);
          if (firstFailure.empty()) firstFailure = std::to_string(r.status) + " " + r.body;
        }
      }
    });
  }
  // It comes back empty under the load: a full state transfer.
  within(10s, [&] { return saves >= 100; });
  const int rejoined = galeraScript(c_, "restart", 2);
  // Saves go on through both instances once the node is back.
  const int atRejoin = saves;
  within(10s, [&] { return saves >= atRejoin + 100; });
  stop = true;
  for (auto& t : savers) t.join();
  ASSERT_EQ(rejoined, 0) << "node 2 did not rejoin";
  std::cout << "saves " << saves << ", failed " << failed << ", longest " << longestMs << " ms\n";
  EXPECT_GT(saves, 100);
  EXPECT_LT(longestMs, 10000) << "a save waited longer than 10 s";
  EXPECT_EQ(failed, 0) << firstFailure;
}

}  // namespace
}  // namespace tessarine::testing
