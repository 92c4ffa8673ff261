// What the audit trail costs a content save, for an 8 KB and a 10 MB document: the save over
// HTTP (POST .../content on the real service, in process: router, guards, parsing, role
// check, transaction, reply), PostContent alone (the save's transaction with its event, on
// SQLite with the service's own pool), the event's own insert in a transaction of its own,
// and an empty transaction.
//   build/audit_cost_bench >/dev/null --benchmark_out=/dev/stderr \
//       --benchmark_out_format=console
// (the statement log goes to standard output in development mode). To see the save without
// its event, run it once more with the audit::Record call of PostContent taken out.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/hooks.hpp"
#include "app/service.hpp"
#include "core/settings.hpp"
#include "core/util.hpp"
#include "db/audit_event.hpp"
#include "db/db.hpp"
#include "db/entity.hpp"
#include "db/user.hpp"
#include "domain/content.hpp"
#include "domain/workbooks.hpp"
#include "identity/session_cookie.hpp"

namespace {

using namespace tessarine;

// `word` names the rows: two documents of other words have the same size and differ in
// every page, so that each save writes the whole document.
std::string makeDocument(const std::string& word, size_t bytes) {
  std::string doc = "{\"rows\":[";
  for (int i = 0; doc.size() < bytes - 64; ++i) {
    if (i > 0) doc += ',';
    doc += "{\"i\":" + std::to_string(i) + ",\"name\":\"" + word + " " + std::to_string(i) +
           "\",\"v\":[1.5,-2,true,null]}";
  }
  doc += "]}";
  return doc;
}

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<core::Settings> settings;
  std::unique_ptr<app::StartupHooks> hooks;
  std::unique_ptr<app::Service> service;
  core::SessionUser user;
  std::string workbookId;
  std::string url, cookie, csrf;

  Fixture() {
    dir = std::filesystem::temp_directory_path() /
          ("tessarine-abench-" + core::HexEncode(core::RandomBytes(4)));
    std::filesystem::create_directories(dir);
    settings = std::make_unique<core::Settings>();
    // No history: the save's own write and its event are what is measured.
    settings->LoadFromEnvironment(core::Environment({{"XDG_CONFIG_HOME", dir.string()},
                                                     {"PORT", "0"},
                                                     {"TESSARINE_HISTORY_VERSIONS", "0"}}));
    hooks = std::make_unique<app::StartupHooks>();
    app::InstallDataHooks(*hooks);
    service = std::make_unique<app::Service>(*settings, *hooks);
    service->Build();
    auto& database = *service->runtime().db;
    db::User u;
    u.Name = "Bench";
    u.Email = "bench@example.test";
    u.Role = "editor";
    db::Insert(database.Root(), u);
    user = core::SessionUser{u.Id, u.Name, u.Role, u.Email};
    domain::workbook::Workbook w;
    w.Name = "Plan";
    w.Description = "bench";
    workbookId = domain::workbook::CreateWorkbook(scope(), w).Id;
    if (auto err = service->Start(); !err.empty()) throw std::runtime_error(err);
    http::Response sealed;
    // The CSRF token is bound to the session: the one the service would issue at log-in.
    std::string sessionId = service->runtime().sealer->WriteSessionCookie(sealed, user);
    std::string set(sealed.headers.Get("Set-Cookie"));
    csrf = service->runtime().sealer->CSRFToken(sessionId);
    cookie = set.substr(0, set.find(';')) + "; csrf_token=" + csrf;
    url = "http://127.0.0.1:" + std::to_string(service->Port()) + "/view/api/workbook/" +
          workbookId + "/content";
  }
  ~Fixture() {
    service->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    service.reset();
    std::filesystem::remove_all(dir);
  }
  domain::Scope scope() { return domain::Scope::For(*service->runtime().db, &user); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_SaveOverHTTP(benchmark::State& state) {
  auto& f = fixture();
  const size_t bytes = static_cast<size_t>(state.range(0));
  const std::string bodies[2] = {"{\"content\":" + makeDocument("row", bytes) + "}",
                                 "{\"content\":" + makeDocument("ROW", bytes) + "}"};
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, ("X-CSRF-TOKEN: " + f.csrf).c_str());
  headers = curl_slist_append(headers, "Expect:");
  // The designer's save: the reply without the document.
  headers = curl_slist_append(headers, "Prefer: return=minimal");
  curl_easy_setopt(curl, CURLOPT_URL, f.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_COOKIE, f.cookie.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  size_t turn = 0;
  for (auto _ : state) {
    const std::string& body = bodies[turn++ % 2];
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("request failed");
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) state.SkipWithError("status not 200");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_SaveOverHTTP)->Arg(8 << 10)->Arg(10 << 20)->Unit(benchmark::kMicrosecond)->MinTime(3);

void BM_PostContent(benchmark::State& state) {
  auto& f = fixture();
  const size_t bytes = static_cast<size_t>(state.range(0));
  const std::string docs[2] = {makeDocument("row", bytes), makeDocument("ROW", bytes)};
  size_t turn = 0;
  for (auto _ : state) {
    domain::workbook::Workbook w;
    w.Id = f.workbookId;
    w.Content = docs[turn++ % 2];
    benchmark::DoNotOptimize(domain::workbook::PostContent(f.scope(), std::move(w), std::nullopt));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * docs[0].size()));
}
BENCHMARK(BM_PostContent)->Arg(8 << 10)->Arg(10 << 20)->Unit(benchmark::kMicrosecond)->MinTime(3);

// The event's row alone, in a transaction of its own (what the save's transaction adds is
// the insert, without the BEGIN and COMMIT).
void BM_AuditEventInTransaction(benchmark::State& state) {
  auto& f = fixture();
  auto& database = *f.service->runtime().db;
  for (auto _ : state) {
    db::Transaction tx(database);
    db::WriteAuditEvent(tx.DB(), {.ActorId = f.user.Id,
                                  .ActorName = f.user.Name,
                                  .ClientAddress = "127.0.0.1",
                                  .RequestId = "host/0123456789-000001",
                                  .Action = "content.saved",
                                  .ObjectKind = "workbook",
                                  .ObjectId = f.workbookId,
                                  .ObjectName = "Plan",
                                  .Detail = R"({"version":12,"bytes":8192})"});
    tx.Commit();
  }
}
BENCHMARK(BM_AuditEventInTransaction)->Unit(benchmark::kMicrosecond)->MinTime(3);

void BM_EmptyTransaction(benchmark::State& state) {
  auto& f = fixture();
  auto& database = *f.service->runtime().db;
  for (auto _ : state) {
    db::Transaction tx(database);
    tx.Commit();
  }
}
BENCHMARK(BM_EmptyTransaction)->Unit(benchmark::kMicrosecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
