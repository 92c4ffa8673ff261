// A content save over HTTP against a direct SQLite write of the same document, side by side
// in one run: each round writes the next document once in each of four ways, in an order
// that turns from round to round, so that the machine's drift falls on all of them alike:
//   direct   the document written into an SQLite row with the C API (WAL, synchronous=NORMAL,
//            one BEGIN IMMEDIATE transaction per write, a prepared statement);
//   off      POST .../content on the real service (in process: router, guards, body parse,
//            role check, transaction) with TESSARINE_HISTORY_VERSIONS=0;
//   on       the same with the history on (50 versions);
//   bare     as off, but the audit trail's table is a view whose inserts store nothing: the
//            save without what storing its event costs (see StoreNoEvents).
// Two documents of the same size are saved in turn and differ in every page (SQLite leaves
// the pages of an overwritten value that did not change unwritten). Then small saves (8 KB,
// two documents in turn, rewritten throughout and then edited in one place) off, on and
// bare, alternated, with the write-ahead log frames each save added. Prints medians, p90/p99
// and ratios (of the medians, and the median of the per-round ratios). After each large
// write the benchmark waits until the database's write-ahead log is folded into its file
// (the service does that on a thread of its own after a large commit), so that no write pays
// for the one before; --no-settle leaves that out.
//   build/content_save_side_by_side_bench >/dev/null [--rounds=N] [--small-rounds=N]
//       [--mb=N] [--echo] [--only=direct|off|on|bare] [--no-settle] [--production]
//   taskset -c 0,1 build/content_save_side_by_side_bench >/dev/null
// Results go to standard error (the service logs to standard output). Saves ask for the reply
// without the document ("Prefer: return=minimal", as the designer does); --echo asks for the
// document back as well; --only= runs one way alone (for a profiler); --production runs the
// services as deployed (NODE_ENV=production: no statement log, no per-request handler line),
// where by default they log every statement as in development.
#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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
using Clock = std::chrono::steady_clock;

// A document of about `bytes` bytes whose rows are named with `word`: two documents of
// other words have the same size and differ in every page.
std::string makeDocument(const std::string& word, size_t bytes) {
  std::string doc = "{\"rows\":[";
  for (int i = 0; doc.size() + 64 < bytes; ++i) {
    if (i > 0) doc += ',';
    doc += "{\"i\":" + std::to_string(i) + ",\"name\":\"" + word + " " + std::to_string(i) +
           "\",\"v\":[1.5,-2,true,null]}";
  }
  doc += "]}";
  return doc;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// The write-ahead log's frame count (mxFrame) as the shared index (-shm) of the SQLite file
// `db` tells; 0 when it cannot be read.
uint32_t walFrames(const std::filesystem::path& db) {
  std::ifstream in(db.string() + "-shm", std::ios::binary);
  char head[20] = {};
  in.read(head, sizeof head);
  uint32_t frames = 0;
  if (in.gcount() == sizeof head) std::memcpy(&frames, head + 16, 4);
  return frames;
}

// Waits (up to 10 s) until the write-ahead log of the SQLite file `db` is wholly folded into
// the file, as its shared index (-shm) tells: the header's frame count (mxFrame) against the
// checkpoint's (nBackfill).
void settle(const std::filesystem::path& db) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::ifstream in(db.string() + "-shm", std::ios::binary);
    char head[100] = {};
    in.read(head, sizeof head);
    uint32_t frames = 0, folded = 0;
    if (in.gcount() == sizeof head) {
      std::memcpy(&frames, head + 16, 4);
      std::memcpy(&folded, head + 96, 4);
    }
    if (frames < 1000 || folded == frames || Clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::filesystem::path freshDir(const std::string& what) {
  auto dir = std::filesystem::temp_directory_path() /
             ("tessarine-side-" + what + "-" + core::HexEncode(core::RandomBytes(4)));
  std::filesystem::create_directories(dir);
  return dir;
}

// One service in process with its own database, a user and a workbook, and a client that
// saves that workbook's content.
class ServiceSaver {
 public:
  ServiceSaver(const std::string& historyVersions, bool echo, bool production) {
    dir_ = freshDir("h" + historyVersions);
    settings_ = std::make_unique<core::Settings>();
    settings_->LoadFromEnvironment(
        core::Environment({{"XDG_CONFIG_HOME", dir_.string()},
                           {"PORT", "0"},
                           {"TESSARINE_HISTORY_VERSIONS", historyVersions},
                           {"NODE_ENV", production ? "production" : ""}}));
    hooks_ = std::make_unique<app::StartupHooks>();
    app::InstallDataHooks(*hooks_);
    service_ = std::make_unique<app::Service>(*settings_, *hooks_);
    service_->Build();
    if (auto err = service_->Start(); !err.empty()) throw std::runtime_error(err);

    auto& database = *service_->runtime().db;
    db::User u;
    u.Name = "Bench";
    u.Email = "bench@example.test";
    u.Role = "editor";
    db::Insert(database.Root(), u);
    core::SessionUser user{u.Id, u.Name, u.Role, u.Email};
    auto ctx = core::WithUserContext(user, db::WithDatabase({}, database));
    domain::workbook::Workbook w;
    w.Name = "Big";
    w.Description = "Side by side";
    workbookId_ = domain::workbook::CreateWorkbook(domain::Scope::FromContext(ctx), w).Id;

    http::Response sealed;
    std::string sessionId = service_->runtime().sealer->WriteSessionCookie(sealed, user);
    std::string set(sealed.headers.Get("Set-Cookie"));
    const std::string csrf = service_->runtime().sealer->CSRFToken(sessionId);
    cookie_ = set.substr(0, set.find(';')) + "; csrf_token=" + csrf;
    url_ = "http://127.0.0.1:" + std::to_string(service_->Port()) + "/view/api/workbook/" +
           workbookId_ + "/content";

    curl_ = curl_easy_init();
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, ("X-CSRF-TOKEN: " + csrf).c_str());
    headers_ = curl_slist_append(headers_, "Expect:");
    if (!echo) headers_ = curl_slist_append(headers_, "Prefer: return=minimal");
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_COOKIE, cookie_.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, 512L << 10);
  }
  ~ServiceSaver() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
    service_->Shutdown(Clock::now() + std::chrono::seconds(5));
    service_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Seconds the save of `body` ({"content": ...}) took; throws unless answered 200.
  double Save(const std::string& body) {
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    auto t0 = Clock::now();
    CURLcode rc = curl_easy_perform(curl_);
    auto t1 = Clock::now();
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || status != 200) {
      throw std::runtime_error("save failed: " + std::to_string(status));
    }
    // The frames this save's commits added to the log (the log starts afresh after a fold).
    const uint32_t frames = walFrames(File());
    frames_ += frames >= lastFrames_ ? frames - lastFrames_ : frames;
    lastFrames_ = frames;
    ++saves_;
    return std::chrono::duration<double>(t1 - t0).count();
  }

  // The log frames per save since the last call.
  double TakeFramesPerSave() {
    double out = saves_ == 0 ? 0 : static_cast<double>(frames_) / static_cast<double>(saves_);
    frames_ = 0;
    saves_ = 0;
    return out;
  }

  std::filesystem::path File() const { return dir_ / "tessarine" / "tessarine.db"; }

  // Saves from now on write no audit rows: the trail's table is replaced by a view whose
  // inserts do nothing. The event is still built and its insert run, so what this leaves out
  // is what storing the event costs: its rows in three B-trees and their pages in the log.
  void StoreNoEvents() {
    auto root = service_->runtime().db->Root();
    root.Exec("DROP TABLE audit_event");
    root.Exec(
        "CREATE VIEW audit_event AS SELECT '' AS id, '' AS created_date, '' AS actor_id, "
        "'' AS actor_name, '' AS client_address, '' AS request_id, '' AS action, "
        "'' AS object_kind, '' AS object_id, '' AS object_name, '' AS detail, '' AS outcome "
        "WHERE 0");
    root.Exec("CREATE TRIGGER audit_event_kept_nowhere INSTEAD OF INSERT ON audit_event "
              "BEGIN SELECT 1; END");
    // The daily sweep's purge (which also runs at start) finds nothing to delete.
    root.Exec("CREATE TRIGGER audit_event_purged_nowhere INSTEAD OF DELETE ON audit_event "
              "BEGIN SELECT 1; END");
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<core::Settings> settings_;
  std::unique_ptr<app::StartupHooks> hooks_;
  std::unique_ptr<app::Service> service_;
  std::string workbookId_, cookie_, url_;
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
  uint64_t frames_ = 0, saves_ = 0;
  uint32_t lastFrames_ = 0;
};

// The direct write: one row of an SQLite file with the service's file settings.
class DirectWriter {
 public:
  DirectWriter() {
    dir_ = freshDir("direct");
    sqlite3_open((dir_ / "direct.db").string().c_str(), &db_);
    sqlite3_exec(db_,
                 "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE t (id text PRIMARY KEY, content JSON NOT NULL);"
                 "INSERT INTO t VALUES ('a', '{}');",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "UPDATE t SET content = ? WHERE id = 'a'", -1, &stmt_, nullptr);
  }
  ~DirectWriter() {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
    std::filesystem::remove_all(dir_);
  }
  double Write(const std::string& doc) {
    auto t0 = Clock::now();
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_text(stmt_, 1, doc.data(), static_cast<int>(doc.size()), SQLITE_STATIC);
    int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    auto t1 = Clock::now();
    if (rc != SQLITE_DONE) throw std::runtime_error("direct write failed");
    return std::chrono::duration<double>(t1 - t0).count();
  }
  std::filesystem::path File() const { return dir_ / "direct.db"; }

 private:
  std::filesystem::path dir_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// Per-round ratios a[i]/b[i].
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(a[i] / b[i]);
  return out;
}

long optionValue(int argc, char** argv, const char* name, long otherwise) {
  const size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return std::atol(argv[i] + n + 1);
  }
  return otherwise;
}

bool flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

void printRow(const char* name, const std::vector<double>& v) {
  std::fprintf(stderr, "  %-34s median %8.2f ms  min %8.2f  p90 %8.2f  max %8.2f  (n=%zu)\n",
               name, median(v) * 1e3, quantile(v, 0) * 1e3, quantile(v, 0.9) * 1e3,
               quantile(v, 1) * 1e3, v.size());
}

void printRatio(const char* name, const std::vector<double>& a, const std::vector<double>& b) {
  auto r = ratios(a, b);
  std::fprintf(stderr, "  %-34s %.3fx of the medians; per round median %.3fx (min %.3f, max %.3f)\n",
               name, median(a) / median(b), median(r), quantile(r, 0), quantile(r, 1));
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = optionValue(argc, argv, "--rounds", 15);
  const long smallRounds = optionValue(argc, argv, "--small-rounds", 400);
  const size_t mb = static_cast<size_t>(optionValue(argc, argv, "--mb", 10));
  const bool echo = flag(argc, argv, "--echo");
  const bool settles = !flag(argc, argv, "--no-settle");
  const bool production = flag(argc, argv, "--production");
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);

  ServiceSaver off("0", echo, production);
  ServiceSaver on("50", echo, production);
  ServiceSaver bare("0", echo, production);
  bare.StoreNoEvents();
  DirectWriter direct;

  // The ways a document is written, in the order a round starts with.
  struct Way {
    const char* name;
    std::function<double(const std::string& doc, const std::string& body)> write;
    std::filesystem::path file;
    std::vector<double> times;
  };
  std::vector<Way> ways;
  ways.push_back({"direct", [&](const std::string& d, const std::string&) { return direct.Write(d); },
                  direct.File(), {}});
  ways.push_back({"off", [&](const std::string&, const std::string& b) { return off.Save(b); },
                  off.File(), {}});
  ways.push_back({"on", [&](const std::string&, const std::string& b) { return on.Save(b); },
                  on.File(), {}});
  ways.push_back({"bare", [&](const std::string&, const std::string& b) { return bare.Save(b); },
                  bare.File(), {}});
  // Runs `n` rounds over `list` (indexes into ways), each writing document k = round % 2 once
  // in each way, starting one way later every round.
  auto runRounds = [&](long n, const std::vector<size_t>& list, const std::string (&docs)[2],
                       const std::string (&bodies)[2], bool settle_) {
    for (size_t i : list) ways[i].times.clear();
    for (long r = 0; r < n; ++r) {
      const int k = static_cast<int>(r % 2);
      for (size_t step = 0; step < list.size(); ++step) {
        Way& w = ways[list[(step + static_cast<size_t>(r)) % list.size()]];
        if (!only.empty() && only != w.name) continue;
        w.times.push_back(w.write(docs[k], bodies[k]));
        if (settle_) {
          for (size_t i : list) settle(ways[i].file);
        }
      }
    }
  };

  const std::string doc[2] = {makeDocument("row", mb << 20), makeDocument("ROW", mb << 20)};
  const std::string body[2] = {"{\"content\":" + doc[0] + "}", "{\"content\":" + doc[1] + "}"};
  std::fprintf(stderr, "%zu-byte document, %ld rounds, reply %s%s, %s mode\n", doc[0].size(),
               rounds, echo ? "with the document" : "minimal",
               settles ? "" : ", the log's fold not waited for",
               production ? "production (no statement log)" : "development (statements logged)");

  // A first save of each, so that every measured one replaces a document of the same size.
  for (int k = 0; k < 2; ++k) {
    for (auto& w : ways) w.write(doc[k], body[k]);
  }
  runRounds(rounds, {0, 1, 2, 3}, doc, body, settles);
  if (rounds > 0) {
    printRow("direct SQLite write", ways[0].times);
    printRow("save over HTTP, history off", ways[1].times);
    printRow("save over HTTP, history on", ways[2].times);
    printRow("save, history off, no event rows", ways[3].times);
    printRatio("history off / direct", ways[1].times, ways[0].times);
    printRatio("history on / direct", ways[2].times, ways[0].times);
    printRatio("history on / history off", ways[2].times, ways[1].times);
    printRatio("with event / no event rows", ways[1].times, ways[3].times);
  }

  if (smallRounds > 0) {
    // Two kinds of small pairs: rewritten throughout (every row renamed), and edited (one
    // value changed, as a designer's save of a small workbook usually is).
    const std::string base = makeDocument("row", 8 << 10);
    std::string edited = base;
    const size_t at = edited.find("\"name\":\"row ", edited.size() / 2);
    edited.replace(at, 12, "\"name\":\"EDT ");
    const std::pair<const char*, std::string> kinds[2][2] = {
        {{"rewritten", base}, {"rewritten", makeDocument("ROW", 8 << 10)}},
        {{"edited", base}, {"edited", edited}},
    };
    for (const auto& kind : kinds) {
      const std::string smallDoc[2] = {kind[0].second, kind[1].second};
      const std::string smallBody[2] = {"{\"content\":" + kind[0].second + "}",
                                        "{\"content\":" + kind[1].second + "}"};
      for (int k = 0; k < 2; ++k) {
        for (size_t i = 1; i < ways.size(); ++i) ways[i].write(smallDoc[k], smallBody[k]);
      }
      for (auto* s : {&off, &on, &bare}) s->TakeFramesPerSave();
      runRounds(smallRounds, {1, 2, 3}, smallDoc, smallBody, false);
      std::fprintf(stderr, "%zu-byte document %s, %ld rounds\n", base.size(), kind[0].first,
                   smallRounds);
      auto row = [](const char* name, const std::vector<double>& v) {
        std::fprintf(stderr, "  %-34s median %7.3f ms  p99 %7.3f ms\n", name, median(v) * 1e3,
                     quantile(v, 0.99) * 1e3);
      };
      auto ratio = [](const char* name, const std::vector<double>& a, const std::vector<double>& b) {
        std::fprintf(stderr, "  %-34s median %.3fx, p99 %.3fx\n", name, median(a) / median(b),
                     quantile(a, 0.99) / quantile(b, 0.99));
      };
      row("small save, history off", ways[1].times);
      row("small save, history on", ways[2].times);
      row("small save, off, no event rows", ways[3].times);
      std::fprintf(stderr, "  %-34s history off %.2f, on %.2f, no event rows %.2f\n",
                   "log frames per save", off.TakeFramesPerSave(), on.TakeFramesPerSave(),
                   bare.TakeFramesPerSave());
      ratio("history on / history off", ways[2].times, ways[1].times);
      ratio("with event / no event rows", ways[1].times, ways[3].times);
    }
  }
  curl_global_cleanup();
  return 0;
}
