// Saving a 10 MB content document over HTTP (POST .../content on the real service, in
// process, through the router, guards, parsing, role check and transaction) against writing
// the same 10 MB text into an SQLite row directly with the C API in the same run (same file
// settings: WAL, synchronous=NORMAL, one BEGIN IMMEDIATE transaction per write; both save
// two documents in turn); the save's scan of the body, and the copy of the document into a
// reply's envelope with its escaping, each alone.
//   build/workbook_content_bench >/dev/null --benchmark_out=/dev/stderr \
//       --benchmark_out_format=console
// (the service writes its statement log to standard output in development mode).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "api/json_scan.hpp"
#include "api/pipeline.hpp"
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

// `word` names the rows: two documents of other words have the same size and differ in
// every page.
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

size_t discard(char*, size_t size, size_t n, void* out) {
  *static_cast<size_t*>(out) += size * n;
  return size * n;
}

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<core::Settings> settings;
  std::unique_ptr<app::StartupHooks> hooks;
  std::unique_ptr<app::Service> service;
  std::string url;
  std::string cookie;
  std::string csrf;
  // Two documents saved in turn: SQLite leaves the pages of an overwritten value that did not
  // change unwritten, so saving one document again and again would measure no write at all.
  std::string body[2];  // {"content": <document>}
  std::string doc[2];
  sqlite3* raw = nullptr;

  Fixture() {
    dir = std::filesystem::temp_directory_path() /
          ("tessarine-cbench-" + core::HexEncode(core::RandomBytes(4)));
    std::filesystem::create_directories(dir);
    settings = std::make_unique<core::Settings>();
    settings->LoadFromEnvironment(
        core::Environment({{"XDG_CONFIG_HOME", dir.string()}, {"PORT", "0"}}));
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
    core::SessionUser user{u.Id, u.Name, u.Role, u.Email};
    auto ctx = core::WithUserContext(user, db::WithDatabase({}, database));
    domain::workbook::Workbook w;
    w.Name = "Big";
    w.Description = "10 MB";
    w = domain::workbook::CreateWorkbook(domain::Scope::FromContext(ctx), w);

    http::Response sealed;
    // The CSRF token is bound to the session: the one the service would issue at log-in.
    std::string sessionId = service->runtime().sealer->WriteSessionCookie(sealed, user);
    std::string set(sealed.headers.Get("Set-Cookie"));
    csrf = service->runtime().sealer->CSRFToken(sessionId);
    cookie = set.substr(0, set.find(';')) + "; csrf_token=" + csrf;
    url = "http://127.0.0.1:" + std::to_string(service->Port()) + "/view/api/workbook/" + w.Id +
          "/content";
    doc[0] = makeDocument("row");
    doc[1] = makeDocument("ROW");
    for (int k = 0; k < 2; ++k) body[k] = "{\"content\":" + doc[k] + "}";

    std::string rawPath = (dir / "direct.db").string();
    sqlite3_open(rawPath.c_str(), &raw);
    sqlite3_exec(raw,
                 "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE t (id text PRIMARY KEY, content JSON NOT NULL);"
                 "INSERT INTO t VALUES ('a', '{}');",
                 nullptr, nullptr, nullptr);
  }
  ~Fixture() {
    sqlite3_close(raw);
    service->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    service.reset();
    std::filesystem::remove_all(dir);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SaveContentOverHTTP(benchmark::State& state) {
  auto& f = fixture();
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, ("X-CSRF-TOKEN: " + f.csrf).c_str());
  headers = curl_slist_append(headers, "Expect:");
  size_t received = 0;
  curl_easy_setopt(curl, CURLOPT_URL, f.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_COOKIE, f.cookie.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  // The client's receive buffer in KB: curl's default 16, or 512 for a client that moves a
  // large reply in large pieces (its own system calls then weigh less on the round trip).
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(state.range(0)) << 10);
  size_t turn = 0;
  for (auto _ : state) {
    const std::string& body = f.body[turn++ % 2];
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    received = 0;
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("request failed");
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) state.SkipWithError("status not 200");
  }
  state.counters["reply_MB"] = static_cast<double>(received) / (1 << 20);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.doc[0].size()));
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_SaveContentOverHTTP)->Arg(16)->Arg(512)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_WriteContentDirect(benchmark::State& state) {
  auto& f = fixture();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(f.raw, "UPDATE t SET content = ? WHERE id = 'a'", -1, &stmt, nullptr);
  size_t turn = 0;
  for (auto _ : state) {
    sqlite3_exec(f.raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    const std::string& doc = f.doc[turn++ % 2];
    sqlite3_bind_text(stmt, 1, doc.data(), static_cast<int>(doc.size()), SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("write failed");
    sqlite3_reset(stmt);
    sqlite3_exec(f.raw, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(stmt);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.doc[0].size()));
}
BENCHMARK(BM_WriteContentDirect)->Unit(benchmark::kMillisecond)->MinTime(3);

// The save's one validation pass over the body, alone: finds the "content" member and checks
// the whole body.
void BM_ScanBody(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    api::ObjectScan scan = api::ScanObjectMember(f.body[0], "content");
    if (scan.status != api::ObjectScan::Status::kOk || !scan.found) state.SkipWithError("scan");
    benchmark::DoNotOptimize(scan.member.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.body[0].size()));
}
BENCHMARK(BM_ScanBody)->Unit(benchmark::kMillisecond);

// One part of every reply: the document copied into the envelope with <, > and & escaped.
void BM_EscapeIntoEnvelope(benchmark::State& state) {
  auto& f = fixture();
  std::string envelope;
  for (auto _ : state) {
    envelope.clear();
    envelope.reserve(f.doc[0].size() + 64);
    envelope = R"({"data":)";
    api::AppendEscapedJSON(envelope, f.doc[0]);
    benchmark::DoNotOptimize(envelope.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.doc[0].size()));
}
BENCHMARK(BM_EscapeIntoEnvelope)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
