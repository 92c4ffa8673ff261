// The cost of the content history: a 10 MB content save over HTTP on the real service (in
// process) with the history on (the default 50 versions) and off (TESSARINE_HISTORY_VERSIONS
// = 0), against a direct write of the same text into an SQLite row (WAL, synchronous=NORMAL,
// BEGIN IMMEDIATE per write); and the room the history takes: 50 saves of a 10 MB document
// that changes a little each time.
//   build/workbook_history_bench >/dev/null --benchmark_out=/dev/stderr \
//       --benchmark_out_format=console
// Two kinds of successive documents: "edits" changes a few rows each save (what a designer
// writes), "rewrites" differs in every byte run from the one before (the worst case for the
// history, whose versions are then as large as compression makes them).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/hooks.hpp"
#include "app/service.hpp"
#include "core/settings.hpp"
#include "core/util.hpp"
#include "db/db.hpp"
#include "db/entity.hpp"
#include "db/user.hpp"
#include "domain/workbooks.hpp"
#include "identity/session_cookie.hpp"

namespace {

using namespace tessarine;

constexpr size_t kDocBytes = 10u << 20;

// A 10 MB document of rows named with `word`.
std::string makeDocument(const std::string& word) {
  std::string doc = "{\"rows\":[";
  for (int i = 0; doc.size() < kDocBytes - 64; ++i) {
    if (i > 0) doc += ',';
    doc += "{\"i\":" + std::to_string(i) + ",\"name\":\"" + word + " " + std::to_string(i) +
           "\",\"v\":[1.5,-2,true,null]}";
  }
  doc += "]}";
  return doc;
}

// The n-th document of a run of edits: a few rows of `base` renamed, in places that move
// with n (each save changes a little and leaves most of the document as it was).
std::string editedDocument(const std::string& base, int n) {
  std::string doc = base;
  for (int k = 0; k < 3; ++k) {
    size_t at = (static_cast<size_t>(n) * 7919 + static_cast<size_t>(k) * 3'000'017) %
                (doc.size() - 4096);
    at = doc.find("\"name\":\"row ", at);
    if (at == std::string::npos) continue;
    const std::string mark = "\"name\":\"e" + std::to_string(n % 10) + "w ";
    doc.replace(at, mark.size(), mark);
  }
  return doc;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<core::Settings> settings;
  std::unique_ptr<app::StartupHooks> hooks;
  std::unique_ptr<app::Service> service;
  std::string base;
  std::string cookie;
  std::string csrf;
  core::SessionUser user;

  explicit Fixture(const std::string& historyVersions) {
    dir = std::filesystem::temp_directory_path() /
          ("tessarine-hbench-" + core::HexEncode(core::RandomBytes(4)));
    std::filesystem::create_directories(dir);
    settings = std::make_unique<core::Settings>();
    settings->LoadFromEnvironment(core::Environment({{"XDG_CONFIG_HOME", dir.string()},
                                                     {"PORT", "0"},
                                                     {"TESSARINE_HISTORY_VERSIONS", historyVersions}}));
    hooks = std::make_unique<app::StartupHooks>();
    app::InstallDataHooks(*hooks);
    service = std::make_unique<app::Service>(*settings, *hooks);
    service->Build();
    if (auto err = service->Start(); !err.empty()) throw std::runtime_error(err);
    auto& database = *service->runtime().db;
    db::User u;
    u.Name = "Bench";
    u.Email = "bench@example.test";
    u.Role = "editor";
    db::Insert(database.Root(), u);
    user = core::SessionUser{u.Id, u.Name, u.Role, u.Email};
    http::Response sealed;
    service->runtime().sealer->WriteSessionCookie(sealed, user);
    std::string set(sealed.headers.Get("Set-Cookie"));
    csrf = core::HexEncode(core::RandomBytes(32));
    cookie = set.substr(0, set.find(';')) + "; csrf_token=" + csrf;
    base = "http://127.0.0.1:" + std::to_string(service->Port()) + "/view/api/workbook/";
  }
  ~Fixture() {
    service->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    service.reset();
    std::filesystem::remove_all(dir);
  }

  std::string newWorkbook() {
    auto ctx = core::WithUserContext(user, db::WithDatabase({}, *service->runtime().db));
    domain::workbook::Workbook w;
    w.Name = "Big";
    w.Description = "10 MB";
    return domain::workbook::CreateWorkbook(domain::Scope::FromContext(ctx), w).Id;
  }

  db::Database& database() { return *service->runtime().db; }
};

// A client that saves documents as content of one workbook.
class Saver {
 public:
  Saver(Fixture& f, const std::string& workbookId) {
    curl_ = curl_easy_init();
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, ("X-CSRF-TOKEN: " + f.csrf).c_str());
    headers_ = curl_slist_append(headers_, "Expect:");
    url_ = f.base + workbookId + "/content";
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_COOKIE, f.cookie.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, 512L << 10);
  }
  ~Saver() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }
  // True when the save was answered 200.
  bool Save(const std::string& doc) {
    body_ = "{\"content\":" + doc + "}";
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    if (curl_easy_perform(curl_) != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status == 200;
  }

 private:
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string url_;
  std::string body_;
};

// The documents saved in turn: state.range(1) 0 = edits, 1 = rewrites.
struct Documents {
  std::string base = makeDocument("row");
  std::string other = makeDocument("ROW");
  std::vector<std::string> edits;
  Documents() {
    for (int n = 0; n < 16; ++n) edits.push_back(editedDocument(base, n + 1));
  }
  const std::string& Next(int kind, size_t turn) const {
    if (kind == 0) return edits[turn % edits.size()];
    return turn % 2 == 0 ? base : other;
  }
};

const Documents& documents() {
  static Documents d;
  return d;
}

Fixture& fixtureWith(const std::string& historyVersions) {
  static std::map<std::string, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[historyVersions];
  if (!f) f = std::make_unique<Fixture>(historyVersions);
  return *f;
}

// range(0): 1 = history on (50 versions), 0 = off; range(1): 0 = edits, 1 = rewrites.
void BM_Save10MB(benchmark::State& state) {
  Fixture& f = fixtureWith(state.range(0) == 1 ? "50" : "0");
  const Documents& docs = documents();
  std::string wb = f.newWorkbook();
  Saver saver(f, wb);
  size_t turn = 0;
  // A first save, so that every measured one replaces a 10 MB document.
  saver.Save(docs.Next(static_cast<int>(state.range(1)), turn++));
  for (auto _ : state) {
    if (!saver.Save(docs.Next(static_cast<int>(state.range(1)), turn++))) {
      state.SkipWithError("save failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDocBytes));
}
BENCHMARK(BM_Save10MB)
    ->ArgNames({"history", "rewrites"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

// The same texts written straight into an SQLite row.
void BM_WriteDirect10MB(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() /
             ("tessarine-hbench-raw-" + core::HexEncode(core::RandomBytes(4)));
  std::filesystem::create_directories(dir);
  sqlite3* raw = nullptr;
  sqlite3_open((dir / "direct.db").string().c_str(), &raw);
  sqlite3_exec(raw,
               "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE t (id text PRIMARY KEY, content JSON NOT NULL);"
               "INSERT INTO t VALUES ('a', '{}');",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(raw, "UPDATE t SET content = ? WHERE id = 'a'", -1, &stmt, nullptr);
  const Documents& docs = documents();
  size_t turn = 0;
  for (auto _ : state) {
    const std::string& doc = docs.Next(static_cast<int>(state.range(0)), turn++);
    sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_text(stmt, 1, doc.data(), static_cast<int>(doc.size()), SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("write failed");
    sqlite3_reset(stmt);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
  std::filesystem::remove_all(dir);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDocBytes));
}
BENCHMARK(BM_WriteDirect10MB)->ArgNames({"rewrites"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);

// 50 saves of a 10 MB document changing a little: the history's stored bytes, and the growth
// of the database file, each against the document's size.
void BM_HistoryDiskOf50Saves(benchmark::State& state) {
  Fixture& f = fixtureWith("50");
  const std::string base = makeDocument("row");
  for (auto _ : state) {
    std::string wb = f.newWorkbook();
    Saver saver(f, wb);
    saver.Save(base);
    f.database().Root().Query("PRAGMA wal_checkpoint(TRUNCATE)", {}, [](const db::Row&) {});
    int64_t pagesBefore = 0;
    f.database().Root().Query("PRAGMA page_count", {},
                              [&](const db::Row& r) { pagesBefore = r.Int(0); });
    // 50 saves after the first: each replaces a document, so the history holds 50.
    for (int n = 1; n <= 50; ++n) {
      if (!saver.Save(editedDocument(base, n))) state.SkipWithError("save failed");
    }
    f.database().Root().Query("PRAGMA wal_checkpoint(TRUNCATE)", {}, [](const db::Row&) {});
    int64_t pagesAfter = 0, pageSize = 0, stored = 0, versions = 0;
    f.database().Root().Query("PRAGMA page_count", {},
                              [&](const db::Row& r) { pagesAfter = r.Int(0); });
    f.database().Root().Query("PRAGMA page_size", {}, [&](const db::Row& r) { pageSize = r.Int(0); });
    f.database().Root().Query(
        "SELECT count(*), SUM(LENGTH(data)) FROM workbook_history WHERE workbook_id = ?", {wb},
        [&](const db::Row& r) {
          versions = r.Int(0);
          stored = r.Int(1);
        });
    state.counters["versions"] = static_cast<double>(versions);
    state.counters["history_MB"] = static_cast<double>(stored) / (1 << 20);
    state.counters["history_x_doc"] = static_cast<double>(stored) / static_cast<double>(base.size());
    state.counters["file_growth_x_doc"] =
        static_cast<double>((pagesAfter - pagesBefore) * pageSize) / static_cast<double>(base.size());
  }
}
BENCHMARK(BM_HistoryDiskOf50Saves)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
