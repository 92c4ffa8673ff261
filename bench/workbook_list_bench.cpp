// GetMyWorkbooks for a user who reaches N workbooks (N = 1,000 and 10,000): every workbook is
// granted to one of the user's 50 active teams ("admin", capped by the team role "editor"),
// and every other one also directly ("viewer"), so the fold meets 1.5 N rows. Measured
// without the encoding, with the reply's encoding (the list written as text and spliced into
// the envelope, as the handler does) and, for comparison, through a document tree.
// Rounds alternate between the cases; each case reports its best ("min") and median round:
//   build/workbook_list_bench --benchmark_repetitions=9 \
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// (WB_CACHE_MB=64 build/workbook_list_bench: a page cache that holds the data set.)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/pipeline.hpp"
#include "core/embedded.hpp"
#include "core/session_user.hpp"
#include "core/util.hpp"
#include "db/db.hpp"
#include "domain/workbooks.hpp"

namespace {

using namespace tessarine;

constexpr int kTeams = 50;

std::string hexId(const char* tag, int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%0*d", tag, static_cast<int>(32 - std::strlen(tag)), i);
  return buf;
}

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<db::Database> db;
  core::Context ctx;

  explicit Fixture(int workbooks) {
    dir = std::filesystem::temp_directory_path() /
          ("tessarine-wbbench-" + core::HexEncode(core::RandomBytes(4)));
    std::filesystem::create_directories(dir);
    db::DbConfig c;
    c.Type = "sqlite";
    c.DbName = (dir / "bench.db").string();
    db::DbOptions o;
    o.StatementLog = [](std::string_view) {};
    db = db::Database::Open(c, o);
    std::string ddl;
    for (const auto& f : embedded::Schema()) {
      if (f.path.starts_with("sqlite/")) ddl += std::string(f.data) + "\n";
    }
    db->Root().ExecScript(ddl);

    const std::string user = hexId("u", 1);
    const std::string stamp = "2024-01-01 00:00:00+00:00";
    db::Transaction tx(*db);
    auto h = tx.DB();
    h.Exec(
        "INSERT INTO user (id,version,created_date,created_by_id,updated_date,updated_by_id,"
        "name,email,is_active,role) VALUES (?,1,?,?,?,?,'Bench','b@x.test',1,'editor')",
        {user, stamp, user, stamp, user});
    for (int t = 0; t < kTeams; ++t) {
      std::string team = hexId("t", t);
      h.Exec("INSERT INTO team VALUES (?,1,?,?,?,?,?,'d',1)",
             {team, stamp, user, stamp, user, "Team " + std::to_string(t)});
      h.Exec("INSERT INTO team_member VALUES (?,1,?,?,?,?,?,?,'editor')",
             {hexId("m", t), stamp, user, stamp, user, team, user});
    }
    for (int i = 0; i < workbooks; ++i) {
      std::string wb = hexId("w", i);
      h.Exec("INSERT INTO workbook VALUES (?,1,?,?,?,?,?,'about',1,NULL,?)",
             {wb, stamp, user, stamp, user, "Workbook " + std::to_string(i), hexId("c", i)});
      h.Exec("INSERT INTO workbook_access VALUES (?,1,?,?,?,?,?,NULL,?,'admin')",
             {hexId("a", i), stamp, user, stamp, user, wb, hexId("t", i % kTeams)});
      if (i % 2 == 0) {
        h.Exec("INSERT INTO workbook_access VALUES (?,1,?,?,?,?,?,?,NULL,'viewer')",
               {hexId("d", i), stamp, user, stamp, user, wb, user});
      }
    }
    tx.Commit();
    // WB_CACHE_MB=64 measures the same reads with a page cache that holds the data set (the
    // connection default is 2 MB); the pool hands this one connection to the sequential run.
    if (const char* mb = std::getenv("WB_CACHE_MB")) {
      db->Root().Exec("PRAGMA cache_size=-" + std::to_string(std::atoi(mb) * 1024));
    }
    ctx = core::WithUserContext(core::SessionUser{user, "Bench", "editor", "b@x.test"},
                                db::WithDatabase({}, *db));
  }
  ~Fixture() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

Fixture& fixture(int n) {
  static std::map<int, std::unique_ptr<Fixture>> all;
  auto& f = all[n];
  if (!f) f = std::make_unique<Fixture>(n);
  return *f;
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_GetMyWorkbooks(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  const auto scope = domain::Scope::FromContext(f.ctx);
  size_t n = 0;
  for (auto _ : state) {
    auto list = domain::workbook::GetMyWorkbooks(scope);
    n = list.size();
    benchmark::DoNotOptimize(list);
  }
  if (n != static_cast<size_t>(state.range(0))) state.SkipWithError("wrong number of workbooks");
  state.counters["workbooks"] = static_cast<double>(n);
}
BENCHMARK(BM_GetMyWorkbooks)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", best);

// The reply's data as the handler and the response writer make it.
void BM_GetMyWorkbooksEncoded(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  const auto scope = domain::Scope::FromContext(f.ctx);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string data =
        domain::workbook::EncodeWorkbookAcls(domain::workbook::GetMyWorkbooks(scope));
    std::string reply = R"({"data":)";
    reply.reserve(data.size() + 64);
    api::AppendEscapedJSON(reply, data);
    reply += R"(,"_debug":{"ht":1}})";
    bytes = data.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetMyWorkbooksEncoded)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", best);

// The former encoding: a document tree of the list, then its text.
void BM_GetMyWorkbooksTree(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  const auto scope = domain::Scope::FromContext(f.ctx);
  size_t bytes = 0;
  for (auto _ : state) {
    api::Json out = api::Json::array();
    for (const auto& w : domain::workbook::GetMyWorkbooks(scope)) {
      out.push_back(domain::workbook::ToJSON(w));
    }
    std::string text = api::EncodeJSON(out);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetMyWorkbooksTree)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", best);

}  // namespace

BENCHMARK_MAIN();
