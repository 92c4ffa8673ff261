// The tessarine-server executable against clients that misbehave: each case is tried as an
// outside client would, over raw sockets and before any sign-in, and is followed by an
// ordinary request that must still be answered by the same process.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "support/http_client.hpp"
#include "support/network.hpp"
#include "support/process.hpp"
#include "support/raw_conn.hpp"
#include "support/test_service.hpp"
#include "support/wait.hpp"

namespace tessarine::testing {
// AddressSanitizer keeps freed memory in quarantine and adds its shadow memory: there the
// service's resident size is no measure of what it holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeMeasures = false;
#else
constexpr bool kResidentSizeMeasures = true;
#endif

namespace {

using namespace std::chrono_literals;

class HostileClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Its own network where the system allows: the service's port cannot be taken meanwhile.
    EnterPrivateNetwork();
    start({});
  }
  // Starts the service with `limits` (shortened limits of the environment) added.
  void start(const std::map<std::string, std::string>& limits) {
    process_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    dir_ = MakeTempDir("hostile");
    port_ = FreePort();
    std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", dir_.string()},
                                           {"PORT", std::to_string(port_)},
                                           {"PATH", "/usr/bin:/bin"}};
    env.insert(limits.begin(), limits.end());
    process_ = std::make_unique<ChildProcess>(TESSARINE_SERVER_EXE, std::vector<std::string>{}, env);
    ASSERT_TRUE(process_->WaitForStderr("Listening on", 20s)) << process_->Stderr();
    ASSERT_TRUE(WaitForPort(port_, 10s)) << process_->Stderr();
  }
  void TearDown() override {
    process_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The process still runs and answers an ordinary request.
  void expectServing(const std::string& after) {
    ASSERT_FALSE(process_->Wait(0ms).has_value()) << "the process ended after: " << after << "\n"
                                                  << process_->Stderr();
    HttpClient c("http://127.0.0.1:" + std::to_string(port_));
    EXPECT_EQ(c.Get("/view/api/app/init").status, 200) << "after: " << after;
  }

  // The largest client file the index page references, by its path.
  std::string largestClientFile() {
    HttpClient c("http://127.0.0.1:" + std::to_string(port_));
    std::string index = c.Get("/").body;
    std::regex ref(R"re((?:src|href)="(/[^"]+\.(?:js|css))")re");
    std::string best;
    size_t bestSize = 0;
    for (std::sregex_iterator it(index.begin(), index.end(), ref), end; it != end; ++it) {
      std::string path = (*it)[1];
      size_t size = c.Get(path).body.size();
      if (size > bestSize) {
        best = path;
        bestSize = size;
      }
    }
    return best;
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A new local account, signed in: its client holds the session and CSRF cookies.
  HttpClient signUp(const std::string& name, const char* from = nullptr) {
    HttpClient c(base());
    std::string email = name + "@example.com";
    EXPECT_EQ(c.PostJSON("/view/api/user/create",
                         {{"name", name}, {"email", email}, {"password", "pw-secret-1"}}, false)
                  .status,
              200);
    EXPECT_EQ(c.PostJSON("/view/api/user/login", {{"email", email}, {"password", "pw-secret-1"}},
                         false)
                  .status,
              200);
    (void)from;
    return c;
  }
  static std::string newWorkbook(HttpClient& c) {
    auto made = c.PostJSON("/view/api/workbook/create", {{"name", "w"}, {"description", "d"}});
    EXPECT_EQ(made.status, 200) << made.body;
    return made.Json()["data"]["id"];
  }
  static HttpResponse save(HttpClient& c, const std::string& wb, const std::string& body,
                           bool gzip) {
    HttpClient::Headers h{{"Content-Type", "application/json"},
                          {"X-CSRF-TOKEN", c.Cookies()["csrf_token"]}};
    if (gzip) h.emplace_back("Content-Encoding", "gzip");
    return c.Request("POST", "/view/api/workbook/" + wb + "/content", body, std::move(h));
  }
  // A document of numbers of at least `bytes`, saved whole into `wb` by `c`; the document.
  static std::string saveLargeDocument(HttpClient& c, const std::string& wb, size_t bytes) {
    std::string doc = "[";
    for (int i = 0; doc.size() < bytes; ++i) doc += std::to_string(i) + ",";
    doc += "0]";
    EXPECT_EQ(save(c, wb, R"({"content":)" + doc + "}", false).status, 200);
    return doc;
  }
  // The raw request of `wb`'s content with `c`'s cookies and CSRF token.
  static std::string contentRequest(HttpClient& c, const std::string& wb) {
    return "GET /view/api/workbook/" + wb + "/content HTTP/1.1\r\nHost: h\r\n"
           "Cookie: zqv_session=" + c.Cookies()["zqv_session"] +
           "; csrf_token=" + c.Cookies()["csrf_token"] +
           "\r\nX-CSRF-TOKEN: " + c.Cookies()["csrf_token"] + "\r\n\r\n";
  }
  // A log-in sent from the loopback address `from`; the whole reply.
  std::string logIn(const char* from, const std::string& email, const std::string& password) {
    RawConn c(port_, 0, std::chrono::seconds(10), from);
    std::string body = nlohmann::json{{"email", email}, {"password", password}}.dump();
    c.send("POST /view/api/user/login HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body);
    return c.reply();
  }

  // The service's peak resident memory so far, in bytes (VmHWM).
  size_t peakMemory() const {
    std::ifstream status("/proc/" + std::to_string(process_->Pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
  }

  std::filesystem::path dir_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// Clients that go away in the middle of a download: the writes that follow fail on that
// connection only (no signal ends the process).
TEST_F(HostileClientTest, ResetDuringDownloadsEndsOnlyThoseConnections) {
  std::string path = largestClientFile();
  ASSERT_FALSE(path.empty());
  for (int i = 0; i < 30; ++i) {
    RawConn c(port_, 2048);
    ASSERT_TRUE(c.connected());
    c.send("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_FALSE(c.readSome(256).empty());
    c.reset();
  }
  // The server has met the resets: it holds none of those connections any more.
  EXPECT_TRUE(WaitFor([&] { return HeldConnections(port_) == 0; }, 10s))
      << HeldConnections(port_) << " connections still held";
  expectServing("resets during downloads of " + path);
}

// Heads and bodies refused on their own connection, without sign-in.
TEST_F(HostileClientTest, RefusedRequestsLeaveTheServiceRunning) {
  struct Case {
    const char* name;
    std::string request;  // bodies are declared, never sent
    const char* want;     // start of the reply
  } cases[] = {
      {"header value of 70,000 bytes",
       "GET /view/api/app/init HTTP/1.1\r\nHost: h\r\nX-A: " + std::string(70000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"header name of 70,000 bytes",
       "GET /view/api/app/init HTTP/1.1\r\nHost: h\r\n" + std::string(70000, 'a') + ": 1\r\n\r\n",
       "HTTP/1.1 431 "},
      {"anonymous log-in body of 250 MB",
       "POST /view/api/user/login HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
       "Content-Length: 262144000\r\n\r\n",
       "HTTP/1.1 413 "},
      {"log-in body over 1 MiB",
       "POST /view/api/user/login HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
       "Content-Length: 1048577\r\n\r\n",
       "HTTP/1.1 413 "},
      {"content save of 100 MB without a session: refused before the body",
       "POST /view/api/workbook/0123456789abcdef0123456789abcdef/content HTTP/1.1\r\nHost: h\r\n"
       "Content-Type: application/json\r\nContent-Length: 104857600\r\n\r\n",
       "HTTP/1.1 401 "},
      {"no Host", "GET /view/api/app/init HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"transfer coding other than chunked",
       "POST /view/api/user/login HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    RawConn conn(port_);
    ASSERT_TRUE(conn.connected()) << c.name;
    conn.send(c.request);
    std::string reply = conn.reply();
    EXPECT_TRUE(reply.starts_with(c.want)) << c.name << ": " << reply.substr(0, 80);
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << c.name;
    expectServing(c.name);
  }
}

// Clients that declare bodies and never send them hold no part of the body budget: with 80
// log-ins declaring 1 MiB each and two saves declaring 6 MiB each, against a budget of
// 8 MiB, another client still signs in and saves. The silent ones are closed once they fall
// behind the minimum rate.
TEST_F(HostileClientTest, DeclaredBodiesStarveNoOne) {
  start({{"TESSARINE_BODY_BUDGET", std::to_string(8 << 20)},
         {"TESSARINE_TRANSFER_GRACE", "2"}});
  HttpClient editor("http://127.0.0.1:" + std::to_string(port_));
  ASSERT_EQ(editor.PostJSON("/view/api/user/create",
                            {{"name", "Ed"}, {"email", "ed@example.com"}, {"password", "pw-secret-1"}},
                            false)
                .status,
            200);
  ASSERT_EQ(editor.PostJSON("/view/api/user/login",
                            {{"email", "ed@example.com"}, {"password", "pw-secret-1"}}, false)
                .status,
            200);
  auto made = editor.PostJSON("/view/api/workbook/create", {{"name", "w"}, {"description", "d"}});
  ASSERT_EQ(made.status, 200) << made.body;
  std::string wb = made.Json()["data"]["id"];
  std::string cookies = "zqv_session=" + editor.Cookies()["zqv_session"] +
                        "; csrf_token=" + editor.Cookies()["csrf_token"];

  std::vector<std::unique_ptr<RawConn>> silent;
  for (int i = 0; i < 80; ++i) {
    silent.push_back(std::make_unique<RawConn>(port_));
    silent.back()->send(
        "POST /view/api/user/login HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
        "Content-Length: 1048576\r\n\r\n");
  }
  for (int i = 0; i < 2; ++i) {
    silent.push_back(std::make_unique<RawConn>(port_, 0, std::chrono::seconds(10)));
    silent.back()->send("POST /view/api/workbook/" + wb +
                        "/content HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                        "Cookie: " + cookies + "\r\nX-CSRF-TOKEN: " + editor.Cookies()["csrf_token"] +
                        "\r\nContent-Length: 6291456\r\n\r\n{\"id\":");
  }
  // The service holds all 82 of them while the others come.
  ASSERT_TRUE(WaitFor([&] { return HeldConnections(port_) >= 82; }, 10s))
      << HeldConnections(port_) << " connections held";

  HttpClient other("http://127.0.0.1:" + std::to_string(port_));
  auto login = other.PostJSON("/view/api/user/login",
                              {{"email", "ed@example.com"}, {"password", "pw-secret-1"}}, false);
  EXPECT_EQ(login.status, 200) << login.body;
  auto save = editor.Request(
      "POST", "/view/api/workbook/" + wb + "/content",
      R"({"id":")" + wb + R"(","content":{"sheets":[1,2,3]}})",
      {{"Content-Type", "application/json"}, {"X-CSRF-TOKEN", editor.Cookies()["csrf_token"]}});
  EXPECT_EQ(save.status, 200) << save.body;
  // The saves that never came are dropped after the grace time.
  EXPECT_TRUE(silent.back()->closedByPeer());
  expectServing("declared bodies never sent");
}

// One address that opens connections and never reads their replies holds at most its share
// of the connections: a client from another address is still served, and the slow readers'
// connections are closed once their replies lag behind the minimum rate.
TEST_F(HostileClientTest, SlowReadersFromOneAddressLeaveOthersServed) {
  start({{"TESSARINE_MAX_CONNECTIONS_PER_ADDRESS", "20"},
         {"TESSARINE_MIN_TRANSFER_RATE", "100000"},
         // Long enough for the readers to take the address's share, and for the checks
         // below, on a very busy machine, before the rate rule starts dropping them.
         {"TESSARINE_TRANSFER_GRACE", "30"}});
  std::string path = largestClientFile();
  ASSERT_FALSE(path.empty());
  std::string requests;
  for (int i = 0; i < 60; ++i) requests += "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n";
  std::vector<std::unique_ptr<RawConn>> readers;
  for (int i = 0; i < 30; ++i) {
    readers.push_back(std::make_unique<RawConn>(port_, 2048));
    readers.back()->send(requests);
  }
  // The address's share is taken (the readers beyond it are refused).
  ASSERT_TRUE(WaitFor([&] { return HeldConnections(port_) >= 20; }, 25s))
      << HeldConnections(port_) << " connections held";
  for (const char* target : {"/", "/view/api/app/init"}) {
    RawConn elsewhere(port_, 0, std::chrono::seconds(5), "127.0.0.2");
    ASSERT_TRUE(elsewhere.connected());
    elsewhere.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(elsewhere.reply().starts_with("HTTP/1.1 200 ")) << target;
  }
  // One more from the readers' address is answered: refused past the share, or served in the
  // place of a reader that has stopped taking its reply (which one it is depends on how long
  // the readers have stalled).
  RawConn more(port_);
  std::string answer = more.reply();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ") || answer.starts_with("HTTP/1.1 200 "))
      << answer.substr(0, 80);
  // Past the grace time the service gives up every reader that never reads.
  EXPECT_TRUE(WaitFor([&] { return HeldConnections(port_) == 0; }, 150s))
      << HeldConnections(port_) << " connections still held";
  EXPECT_TRUE(readers.front()->closedByPeer()) << "a reader that never reads is dropped";
}

// gzip of the save {"content":"000…"} whose text is `size` bytes, made in pieces.
std::string gzipBomb(size_t size) {
  const std::string head = "{\"content\":\"", tail = "\"}";
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out, chunk(4u << 20, '0');
  std::string buf(1 << 16, '\0');
  auto feed = [&](std::string_view in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  size_t middle = size - head.size() - tail.size();
  for (size_t done = 0; done < middle; done += chunk.size()) {
    feed(std::string_view(chunk).substr(0, std::min(chunk.size(), middle - done)), Z_NO_FLUSH);
  }
  feed(tail, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// Compressed saves of 1 GiB of zeros in about 1 MB: from a caller without the edit right,
// against a workbook that does not exist, and from the workbook's editor, 16 at once each.
// None is inflated past what its compressed size can honestly explain: the first two are
// refused before inflating, the editor's as soon as the output outruns the ratio (413, not
// the budget's 503). Another user's saves answer meanwhile and the service stays small.
TEST_F(HostileClientTest, CompressedBombsAreRefusedBeforeTheyGrow) {
  start({{"TESSARINE_BODY_BUDGET", std::to_string(96 << 20)}});
  HttpClient editor = signUp("ed");
  HttpClient stranger = signUp("vi");
  HttpClient other = signUp("al");
  std::string wb = newWorkbook(editor);
  std::string own = newWorkbook(other);
  const std::string bomb = gzipBomb(size_t{1} << 30);
  ASSERT_LT(bomb.size(), size_t{2} << 20);
  struct Case {
    const char* name;
    HttpClient* caller;
    std::string workbook;
    long status;
    const char* code;
  } cases[] = {
      {"no edit right", &stranger, wb, 400, "workbook_not_editor"},
      {"no such workbook", &stranger, "0123456789abcdef0123456789abcdef", 400,
       "workbook_not_editor"},
      {"the editor", &editor, wb, 413, "body_too_large"},
  };
  std::vector<std::future<std::pair<const Case*, HttpResponse>>> bombs;
  for (const Case& c : cases) {
    for (int i = 0; i < 16; ++i) {
      bombs.push_back(std::async(std::launch::async, [&c, &bomb] {
        HttpClient mine = *c.caller;
        return std::make_pair(&c, save(mine, c.workbook, bomb, true));
      }));
    }
  }
  for (int i = 0; i < 5; ++i) {
    auto r = save(other, own, R"({"content":{"n":)" + std::to_string(i) + "}}", false);
    EXPECT_EQ(r.status, 200) << "another user's save during the bombs: " << r.body;
  }
  for (auto& f : bombs) {
    auto [c, r] = f.get();
    EXPECT_EQ(r.status, c->status) << c->name << ": " << r.body.substr(0, 200);
    auto reply = nlohmann::json::parse(r.body, nullptr, false);
    EXPECT_EQ(reply.is_object() ? reply.value("code", "") : "", c->code) << c->name;
  }
  if (kResidentSizeMeasures) {
    EXPECT_LT(peakMemory(), size_t{200} << 20) << "peak resident memory of the service";
  }
  // An honest compressed document that inflates past what the body budget has left: refused
  // as busy, not taken.
  std::string doc = "[";
  for (uint64_t i = 0; doc.size() < (100u << 20); ++i) doc += std::to_string(i * 7919 % 1000003) + ",";
  doc += "0]";
  std::string packed;
  {
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string text = R"({"content":)" + doc + "}";
    packed.resize(deflateBound(&z, text.size()));
    z.next_in = reinterpret_cast<Bytef*>(text.data());
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);
  }
  auto busy = save(editor, wb, packed, true);
  EXPECT_EQ(busy.status, 503) << busy.body.substr(0, 200);
  EXPECT_EQ(nlohmann::json::parse(busy.body, nullptr, false).value("code", ""), "server_busy");
  EXPECT_FALSE(busy.Header("Retry-After").empty());
  EXPECT_EQ(save(other, own, R"({"content":{"n":"after"}})", false).status, 200);
  expectServing("compressed bombs");
}

// Readers of a large workbook that take its reply slowly, behind a small receive window:
// the rate rule counts what each has read, not what the kernel took from the service, so
// they are closed within seconds while a reader that keeps up gets the whole reply.
TEST_F(HostileClientTest, SlowReadersOfALargeContentAreClosed) {
  start({{"TESSARINE_MIN_TRANSFER_RATE", "100000"}, {"TESSARINE_TRANSFER_GRACE", "1"}});
  HttpClient editor = signUp("ed");
  std::string wb = newWorkbook(editor);
  std::string doc = saveLargeDocument(editor, wb, 8u << 20);
  std::string request = contentRequest(editor, wb);
  std::vector<std::unique_ptr<RawConn>> readers;
  for (int i = 0; i < 20; ++i) {
    readers.push_back(std::make_unique<RawConn>(port_, 4096, std::chrono::seconds(15)));
    ASSERT_TRUE(readers.back()->send(request));
  }
  // The first bytes of each reply arrive: every reply is under way.
  for (auto& r : readers) EXPECT_TRUE(r->readSome(64).starts_with("HTTP/1.1 200 "));
  RawConn keeping(port_, 0, std::chrono::seconds(15));
  ASSERT_TRUE(keeping.send(request));
  std::string whole = keeping.reply();
  EXPECT_TRUE(whole.starts_with("HTTP/1.1 200 ")) << whole.substr(0, 100);
  EXPECT_NE(whole.find(doc.substr(doc.size() - 100)), std::string::npos) << "the whole reply";
  // Within a few seconds of the grace time each stalled reader is cut off (reset: the
  // kernel's copy of the reply goes too).
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (auto& r : readers) {
    while (!r->resetByPeer() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(r->resetByPeer()) << "a reader that stopped reading";
  }
  EXPECT_EQ(save(editor, wb, R"({"content":{"after":1}})", false).status, 200);
  expectServing("slow readers of a large content");
}

// The log-in throttle keys on the account as log-in finds it and on the client address
// apart: every spelling of one e-mail counts against that account; a guesser's address is
// slowed (429 with Retry-After) while the owner from another address still signs in; the
// account as a whole slows only after failures from many addresses.
TEST_F(HostileClientTest, LogInThrottleSlowsTheGuesserNotTheOwner) {
  start({{"TESSARINE_LOGIN_FREE_PER_ADDRESS", "4"},
         {"TESSARINE_LOGIN_FREE_PER_PAIR", "2"},
         {"TESSARINE_LOGIN_FREE_PER_ACCOUNT", "6"},
         {"TESSARINE_LOGIN_FIRST_WAIT_MS", "600000"}});
  signUp("ada");
  auto status = [](const std::string& reply) { return reply.substr(0, 12); };
  // Spellings that log-in trims and folds to the same account: one key, whose two free
  // failures are spent by the first two; the third failure starts a wait.
  EXPECT_EQ(status(logIn("127.0.0.2", " ada@example.com", "wrong-guess")), "HTTP/1.1 400");
  EXPECT_EQ(status(logIn("127.0.0.2", "\u00a0ADA@example.com ", "wrong-guess")), "HTTP/1.1 400");
  EXPECT_EQ(status(logIn("127.0.0.2", "Ada@Example.com\u3000", "wrong-guess")), "HTTP/1.1 400");
  std::string slowed = logIn("127.0.0.2", "ada@example.com", "wrong-guess");
  EXPECT_EQ(status(slowed), "HTTP/1.1 429") << slowed;
  EXPECT_NE(slowed.find("\"code\":\"login_throttled\""), std::string::npos) << slowed;
  EXPECT_NE(slowed.find("Too many failed log-ins. Please wait a moment and try again."),
            std::string::npos);
  std::smatch retry;
  ASSERT_TRUE(std::regex_search(slowed, retry, std::regex("Retry-After: (\\d+)\r\n"))) << slowed;
  EXPECT_GT(std::stoi(retry[1]), 500);
  EXPECT_LE(std::stoi(retry[1]), 600);
  // The right password from there waits too, the owner from a clean address gets in.
  EXPECT_EQ(status(logIn("127.0.0.2", "ada@example.com", "pw-secret-1")), "HTTP/1.1 429");
  EXPECT_EQ(status(logIn("127.0.0.1", "ada@example.com", "pw-secret-1")), "HTTP/1.1 200");
  // Failures from many addresses, at most two each: the account as a whole waits after
  // its seventh (six are free).
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
    for (int i = 0; i < (from[8] == '6' ? 1 : 2); ++i) {
      EXPECT_EQ(status(logIn(from, "ada@example.com", "wrong-guess")), "HTTP/1.1 400") << from;
    }
  }
  EXPECT_EQ(status(logIn("127.0.0.8", "ada@example.com", "pw-secret-1")), "HTTP/1.1 429");
  EXPECT_EQ(status(logIn("127.0.0.6", "bob@example.com", "wrong-guess")), "HTTP/1.1 400")
      << "another account is not slowed";
  // An address trying many accounts is slowed after its own free failures.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(status(logIn("127.0.0.7", "user" + std::to_string(i) + "@example.com", "wrong")),
              "HTTP/1.1 400");
  }
  EXPECT_EQ(status(logIn("127.0.0.7", "new@example.com", "wrong-guess")), "HTTP/1.1 429");
  expectServing("log-in guesses");
}

// An address at its cap whose connections sit idle (kept alive after a reply, or never
// used): a new connection of that address takes the slot of an idle one instead of a 503.
TEST_F(HostileClientTest, IdleConnectionsMakeRoomAtTheAddressCap) {
  start({{"TESSARINE_MAX_CONNECTIONS_PER_ADDRESS", "6"}});
  std::vector<std::unique_ptr<RawConn>> held;
  for (int i = 0; i < 6; ++i) {
    held.push_back(std::make_unique<RawConn>(port_, 0, std::chrono::seconds(1)));
    if (i % 2 == 0) {  // half have had a reply and wait kept alive, half never sent a byte
      held.back()->send("GET /view/api/app/init HTTP/1.1\r\nHost: h\r\n\r\n");
      ASSERT_TRUE(held.back()->reply().starts_with("HTTP/1.1 200 "));
    }
  }
  // Newcomers that stay connected: each needs a slot of its own, and gets one as soon as
  // a held connection has been idle for a moment.
  std::vector<std::unique_ptr<RawConn>> late;
  for (int i = 0; i < 3; ++i) {
    bool served = false;
    for (auto until = std::chrono::steady_clock::now() + 5s;
         !served && std::chrono::steady_clock::now() < until;) {
      auto c = std::make_unique<RawConn>(port_);
      c->send("GET /view/api/app/init HTTP/1.1\r\nHost: h\r\n\r\n");
      served = c->reply().starts_with("HTTP/1.1 200 ");
      if (served) late.push_back(std::move(c));
    }
    EXPECT_TRUE(served) << "a newcomer " << i;
  }
  int closed = 0;
  for (auto& h : held) closed += h->closedByPeer() ? 1 : 0;
  EXPECT_EQ(closed, 3) << "idle connections closed to make room, no more";
}

// An address at its cap whose connections hold replies their clients have stopped taking:
// a newcomer of that address is served within seconds, made room for by the slowest of
// those readers (reset), while readers that took more, and one that keeps reading, go on.
TEST_F(HostileClientTest, UnreadRepliesMakeRoomAtTheAddressCap) {
  start({{"TESSARINE_MAX_CONNECTIONS_PER_ADDRESS", "4"}, {"TESSARINE_TRANSFER_GRACE", "60"}});
  HttpClient editor = signUp("ed");
  std::string wb = newWorkbook(editor);
  saveLargeDocument(editor, wb, 4u << 20);
  std::string request = contentRequest(editor, wb);
  const char* office = "127.0.0.3";  // every client behind one address
  // Readers that stop after taking this much of their reply; the first is the slowest.
  const size_t stopAfter[] = {64, 256 << 10, 512 << 10};
  std::vector<std::unique_ptr<RawConn>> stalled;
  for (size_t want : stopAfter) {
    stalled.push_back(std::make_unique<RawConn>(port_, 4096, std::chrono::seconds(15), office));
    ASSERT_TRUE(stalled.back()->send(request));
    size_t got = 0;
    while (got < want) {
      std::string part = stalled.back()->readSome(std::min<size_t>(want - got, 16384));
      ASSERT_FALSE(part.empty()) << "the reply stopped before " << want << " bytes";
      got += part.size();
    }
  }
  // One more reads on at about 300 KB/s: its reply takes longer than the test.
  RawConn steady(port_, 4096, std::chrono::seconds(15), office);
  ASSERT_TRUE(steady.send(request));
  std::atomic<bool> stop{false};
  std::atomic<size_t> steadyGot{0};
  std::thread reading([&] {
    while (!stop) {
      std::string part = steady.readSome(16384);
      if (part.empty()) return;
      steadyGot += part.size();
      std::this_thread::sleep_for(50ms);
    }
  });
  // Once the stalled replies have sat untaken for a moment, a newcomer gets a slot.
  bool served = false;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       !served && std::chrono::steady_clock::now() < until;) {
    RawConn newcomer(port_, 0, std::chrono::seconds(5), office);
    newcomer.send("GET /view/api/app/init HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    served = newcomer.reply().starts_with("HTTP/1.1 200 ");
  }
  EXPECT_TRUE(served) << "a newcomer behind the address at its cap";
  EXPECT_TRUE(WaitFor([&] { return stalled[0]->resetByPeer(); }, 5s)) << "the slowest reader";
  EXPECT_FALSE(stalled[1]->resetByPeer()) << "a reader that took more";
  EXPECT_FALSE(stalled[2]->resetByPeer()) << "a reader that took more";
  size_t before = steadyGot;
  EXPECT_TRUE(WaitFor([&] { return steadyGot > before; }, 5s)) << "the steady reader reads on";
  EXPECT_FALSE(steady.resetByPeer());
  stop = true;
  reading.join();
  expectServing("unread replies at the address cap");
}

// Behind a proxy named in TRUSTED_PROXIES: the proxy's connections are not capped as one
// client (it carries many), while any other peer still is.
TEST_F(HostileClientTest, BehindATrustedProxyTheProxyIsNotCappedAsOneClient) {
  start({{"TESSARINE_MAX_CONNECTIONS_PER_ADDRESS", "4"}, {"TRUSTED_PROXIES", "127.0.0.2"}});
  auto login = [](const char* client) {
    return std::string("POST /view/api/user/login HTTP/1.1\r\nHost: h\r\n"
                       "Content-Type: application/json\r\nX-Forwarded-For: ") +
           client + "\r\nContent-Length: 100000\r\n\r\n{\"email\":";
  };
  // Eight clients behind the proxy, each with a log-in under way: past the cap of 4.
  std::vector<std::unique_ptr<RawConn>> proxied;
  for (int i = 0; i < 8; ++i) {
    proxied.push_back(std::make_unique<RawConn>(port_, 0, std::chrono::seconds(5), "127.0.0.2"));
    ASSERT_TRUE(proxied.back()->send(login(("10.1.1." + std::to_string(i)).c_str())));
  }
  for (const char* other : {"10.2.2.1", "10.2.2.2"}) {
    RawConn c(port_, 0, std::chrono::seconds(5), "127.0.0.2");
    c.send(std::string("GET /view/api/app/init HTTP/1.1\r\nHost: h\r\nX-Forwarded-For: ") +
           other + "\r\n\r\n");
    EXPECT_TRUE(c.reply().starts_with("HTTP/1.1 200 ")) << other << ": another client";
  }
  // Without the proxy's word, the peer itself is the client and is capped as before.
  std::vector<std::unique_ptr<RawConn>> direct;
  for (int i = 0; i < 4; ++i) {
    direct.push_back(std::make_unique<RawConn>(port_, 0, std::chrono::seconds(5), "127.0.0.3"));
    direct.back()->send(login("10.3.3.3"));
  }
  RawConn fifth(port_, 0, std::chrono::seconds(5), "127.0.0.3");
  fifth.send(login("10.3.3.3"));
  EXPECT_TRUE(fifth.reply().starts_with("HTTP/1.1 503 ")) << "an untrusted peer's own cap";
  expectServing("clients behind a proxy");
}

// Each request through the proxy counts against the client it names: five log-ins of one
// client trickled through the proxy, with a cap of 4, leave exactly one refused (503), and
// that client's next request too, while other clients behind the same proxy are served.
TEST_F(HostileClientTest, BehindATrustedProxyEachClientHasItsOwnCap) {
  start({{"TESSARINE_MAX_CONNECTIONS_PER_ADDRESS", "4"}, {"TRUSTED_PROXIES", "127.0.0.2"}});
  const std::string login =
      "POST /view/api/user/login HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
      "X-Forwarded-For: 10.9.9.9\r\nContent-Length: 100000\r\n\r\n{\"email\":";
  std::vector<std::unique_ptr<RawConn>> trickling;
  for (int i = 0; i < 5; ++i) {
    trickling.push_back(std::make_unique<RawConn>(port_, 0, std::chrono::seconds(1), "127.0.0.2"));
    ASSERT_TRUE(trickling.back()->send(login));
  }
  // The one past the share is answered at once; the other four wait for their bodies.
  int refused = 0;
  for (auto& t : trickling) refused += t->reply().starts_with("HTTP/1.1 503 ") ? 1 : 0;
  EXPECT_EQ(refused, 1) << "one of five past the client's share of 4";
  auto probe = [&](const char* client) {
    RawConn c(port_, 0, std::chrono::seconds(5), "127.0.0.2");
    c.send(std::string("GET /view/api/app/init HTTP/1.1\r\nHost: h\r\nX-Forwarded-For: ") +
           client + "\r\n\r\n");
    return c.reply();
  };
  EXPECT_TRUE(probe("10.9.9.9").starts_with("HTTP/1.1 503 ")) << "the same client again";
  for (const char* other : {"10.1.1.1", "10.2.2.2"}) {
    EXPECT_TRUE(probe(other).starts_with("HTTP/1.1 200 ")) << other << ": another client";
  }
  expectServing("one client at its share behind a proxy");
}

// A setting that is not of its kind ends start-up with status 1 and a line that names the
// variable and the value (never an abort, never a silent default): numbers, and the values
// that were once taken for the default or for "off".
TEST(SettingsAtStartTest, ABadNumberEndsStartUpNamingIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"TESSARINE_LOGIN_FREE_PER_ADDRESS", "abc"},
      {"TESSARINE_LOGIN_MAX_WAIT_MS", "5s"},
      {"TESSARINE_MAX_INFLATE_RATIO", "-5"},
      {"TESSARINE_BODY_BUDGET", "1e9"},
      {"TESSARINE_ACCOUNT_CACHE_MS", " 10"},
      {"TESSARINE_MAX_STREAMS_PER_SESSION", "0"},
      {"TESSARINE_OIDC_KEY_REFETCH_MS", "1m"},
      {"TESSARINE_REQUIRE_TWO_FACTOR", "yes"},
      {"TESSARINE_LOG_SQL", "on"},
  };
  for (const auto& [name, value] : cases) {
    auto dir = MakeTempDir("settings");
    ChildProcess p(TESSARINE_SERVER_EXE, {},
                   {{"XDG_CONFIG_HOME", dir.string()},
                    {"PORT", std::to_string(FreePort())},
                    {"PATH", "/usr/bin:/bin"},
                    {name, value}});
    EXPECT_EQ(p.Wait(20s), 1) << name << "=" << value;
    EXPECT_NE(p.Stderr().find(std::string(name) + ": \"" + value + "\" is n"),
              std::string::npos)
        << p.Stderr();
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace tessarine::testing
