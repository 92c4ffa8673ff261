// HTTPS: the listener with the local certificate authority, checked with a real TLS client
// (libcurl over OpenSSL) that trusts only the new root; and the desktop executable.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "app/tls_listen.hpp"
#include "http/fetch.hpp"
#include "support/engines.hpp"
#include "support/network.hpp"
#include "support/process.hpp"
#include "support/test_service.hpp"

namespace tessarine::testing {
namespace {

// These suites run on SQLite only: they test the HTTPS listener and its certificates, which do
// not depend on the engine.
constexpr char kSqliteOnly[] =
    "the HTTPS listener and its certificates, which do not depend on the engine";
TESSARINE_SUITE_ON_SQLITE_ONLY(DesktopProcessTest, kSqliteOnly);
TESSARINE_SUITE_ON_SQLITE_ONLY(FetchTest, kSqliteOnly);
TESSARINE_SUITE_ON_SQLITE_ONLY(TlsServiceTest, kSqliteOnly);

using namespace std::chrono_literals;

struct TlsResult {
  CURLcode code = CURLE_OK;
  std::string error;
  long status = 0;
  long httpVersion = 0;
  int chainLength = 0;
  std::string leafSerial;
  std::string body;
  std::string headers;
};

size_t collect(char* d, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(d, s * n);
  return s * n;
}

// GET https://localhost:<port><path>, offering h2 and http/1.1, trusting only `caFile`.
TlsResult tlsGet(uint16_t port, const std::string& path, const std::string& caFile) {
  TlsResult r;
  CURL* c = curl_easy_init();
  std::string url = "https://localhost:" + std::to_string(port) + path;
  char err[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(c, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  r.code = curl_easy_perform(c);
  r.error = err;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &r.httpVersion);
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CERTINFO, &info) == CURLE_OK && info) {
    r.chainLength = info->num_of_certs;
    for (curl_slist* s = info->num_of_certs > 0 ? info->certinfo[0] : nullptr; s; s = s->next) {
      std::string_view line(s->data);
      if (line.starts_with("Serial Number:")) r.leafSerial = line.substr(14);
    }
  }
  curl_easy_cleanup(c);
  return r;
}

struct KeepAlive {
  std::mutex m;
  int keepAlive = -1, idle = -1, interval = -1;
};

TestServiceOptions httpsOptions(KeepAlive* ka, std::filesystem::path dir = {}) {
  TestServiceOptions o;
  o.dir = std::move(dir);
  o.configure = [ka](core::Settings& s, app::StartupHooks& hooks) {
    s.ProductionMode = true;
    s.LocalUsersAllowed = true;
    hooks.TLSListenHook = [ka](const std::string& address, app::Serving h, app::Runtime& rt) {
      auto cert = tls::GenerateTLSCertificate(rt.settings);
      rt.settings.RootCertPath.Set(cert.RootCertPath.string());
      return app::ListenAndServeTLSKeyPair(address, std::move(h), cert, [ka](int fd) {
        std::lock_guard l(ka->m);
        socklen_t n = sizeof(int);
        ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &ka->keepAlive, &n);
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &ka->idle, &n);
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &ka->interval, &n);
      });
    };
  };
  // The fixed HTTPS port is replaced by an ephemeral one so tests can run side by side.
  o.routes = [](app::Service& svc) {
    EXPECT_EQ(svc.Address(), "localhost:4443");
    EXPECT_EQ(svc.ServiceURL(), "https://localhost:4443");
    svc.OverrideAddress("localhost:0");
  };
  return o;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TlsServiceTest, TrustedClientHandshakeChainAlpnAndKeepAlive) {
  KeepAlive ka;
  LogCapture logs;
  TestService svc(httpsOptions(&ka));
  std::string root = svc.Settings().RootCertPath.Get();
  EXPECT_EQ(root, (svc.Dir() / "tessarine" / "keys" / "root-ca-cert.pem").string());
  EXPECT_TRUE(logs.Contains("Root certificate at " + root));
  uint16_t port = svc.Service().Port();

  TlsResult ok = tlsGet(port, "/view/api/app/init", root);
  ASSERT_EQ(ok.code, CURLE_OK) << ok.error;
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.httpVersion, CURL_HTTP_VERSION_1_1) << "ALPN must settle on http/1.1";
  EXPECT_EQ(ok.chainLength, 1) << "only the server certificate is sent";
  // Over HTTPS the cookies carry Secure (over plain HTTP they do not: CsrfTest).
  EXPECT_TRUE(std::regex_search(ok.headers,
                                std::regex(R"(Set-Cookie: csrf_token=[0-9a-f]{64};[^\r]*; Secure)",
                                           std::regex::icase)))
      << ok.headers;
  auto rec = nlohmann::json::parse(ok.body)["data"];
  EXPECT_EQ(rec["production"], true);
  EXPECT_EQ(rec["localusers"], true);
  {
    std::lock_guard l(ka.m);
    EXPECT_EQ(ka.keepAlive, 1);
    EXPECT_EQ(ka.idle, 180);
    EXPECT_EQ(ka.interval, 180);
  }

  // A client that does not trust the root fails; the service goes on serving others.
  auto otherCA = svc.Dir() / "other-ca.pem";
  std::ofstream(otherCA) << readFile("/etc/ssl/certs/ca-certificates.crt");
  TlsResult untrusted = tlsGet(port, "/view/api/app/init", otherCA.string());
  EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_NE(untrusted.error.find("unable to get local issuer certificate"), std::string::npos)
      << untrusted.error;
  EXPECT_EQ(tlsGet(port, "/view/api/app/init", root).code, CURLE_OK);
}

// The outgoing HTTPS client (libcurl loaded on first use) against the service's own TLS
// listener: trust, the https-only rule, the size bound and the Cache-Control header.
TEST(FetchTest, TrustProtocolSizeAndHeaders) {
  KeepAlive ka;
  TestService svc(httpsOptions(&ka));
  std::string root = svc.Settings().RootCertPath.Get();
  std::string base = "https://localhost:" + std::to_string(svc.Service().Port());

  http::FetchOptions ok;
  ok.url = base + "/logo.svg";
  ok.caFile = root;
  http::FetchResult logo = http::Fetch(ok);
  EXPECT_EQ(logo.status, 200);
  EXPECT_NE(logo.body.find("<svg"), std::string::npos);
  EXPECT_EQ(logo.cacheControl, "no-cache, max-age=0");

  http::FetchOptions missing = ok;
  missing.url = base + "/view/api/no-such-route";
  EXPECT_EQ(http::Fetch(missing).status, 404);

  struct Case {
    const char* name;
    http::FetchOptions options;
    std::string error;  // part of the message thrown
  };
  auto with = [&](auto change) {
    http::FetchOptions o = ok;
    change(o);
    return o;
  };
  auto otherCA = svc.Dir() / "other-ca.pem";
  std::ofstream(otherCA) << readFile("/etc/ssl/certs/ca-certificates.crt");
  std::vector<Case> cases = {
      {"untrusted root", with([&](auto& o) { o.caFile = otherCA.string(); }),
       "unable to get local issuer certificate"},
      {"plain http refused", with([&](auto& o) { o.url = "http://localhost:1/"; }),
       "Protocol \"http\" not supported"},
      {"answer too large", with([](auto& o) { o.maxBytes = 10; }), "answer larger than 10 bytes"},
      {"nothing listening", with([](auto& o) { o.url = "https://127.0.0.1:1/"; }),
       "Failed to connect"},
  };
  for (const auto& c : cases) {
    try {
      http::Fetch(c.options);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

TEST(TlsServiceTest, SecondLaunchKeepsRootAndIssuesNewLeaf) {
  auto dir = MakeTempDir("tls-relaunch");
  KeepAlive ka;
  std::string rootPem, firstSerial;
  {
    TestService first(httpsOptions(&ka, dir));
    rootPem = readFile(first.Settings().RootCertPath.Get());
    auto r = tlsGet(first.Service().Port(), "/", first.Settings().RootCertPath.Get());
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    firstSerial = r.leafSerial;
  }
  TestService second(httpsOptions(&ka, dir));
  EXPECT_EQ(readFile(second.Settings().RootCertPath.Get()), rootPem);
  auto r = tlsGet(second.Service().Port(), "/", second.Settings().RootCertPath.Get());
  ASSERT_EQ(r.code, CURLE_OK) << r.error;
  EXPECT_FALSE(firstSerial.empty());
  EXPECT_NE(r.leafSerial, firstSerial);
  std::filesystem::remove_all(dir);
}

TEST(TlsServiceTest, PortTakenReturnsTheListenErrorAndServesNothing) {
  auto dir = MakeTempDir("tls-taken");
  core::Settings s;
  s.LoadFromEnvironment(core::Environment({{"XDG_CONFIG_HOME", dir.string()}}));
  auto cert = tls::GenerateTLSCertificate(s);
  auto first = app::ListenAndServeTLSKeyPair(
      "localhost:0", [](http::Request&, http::Response&) {}, cert);
  ASSERT_TRUE(first.has_value()) << first.error();
  std::string address = "localhost:" + std::to_string((*first)->Port());
  auto second = app::ListenAndServeTLSKeyPair(
      address, [](http::Request&, http::Response&) {}, cert);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().find("bind: address already in use"), std::string::npos)
      << second.error();
  (*first)->Shutdown(std::chrono::steady_clock::now() + 1s);
  std::filesystem::remove_all(dir);
}

// Runs `exe` with `args` and `env` to its end (at most `limit`); its standard output.
std::string runToEnd(const std::string& exe, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env,
                     std::chrono::seconds limit = 60s) {
  ChildProcess p(exe, args, env);
  auto status = p.Wait(limit);
  EXPECT_EQ(status, std::optional<int>(0)) << exe << ": " << p.Stderr();
  return p.Stdout();
}

bool tool(const char* path) { return std::filesystem::exists(path); }

// The root and the certificate served are read by parsers that take strict DER only, and a
// browser that trusts the root (and nothing else) opens the service without a warning.
TEST(TlsServiceTest, StrictParsersAndChromiumAcceptTheRoot) {
  if (!tool("/usr/bin/chromium") || !tool("/usr/bin/certutil") ||
      std::system("python3 -c 'import cryptography' 2>/dev/null") != 0) {
    if (std::getenv("CI") != nullptr)
      FAIL() << "chromium, certutil or python3-cryptography missing";
    GTEST_SKIP() << "chromium, certutil or python3-cryptography not installed";
  }
  KeepAlive ka;
  TestService svc(httpsOptions(&ka));
  std::string root = svc.Settings().RootCertPath.Get();
  uint16_t port = svc.Service().Port();
  auto dir = MakeTempDir("trust");
  std::map<std::string, std::string> env{{"HOME", dir.string()}, {"PATH", "/usr/bin:/bin"}};

  // The certificate the service sends, as a strict parser reads it.
  std::string shown = runToEnd(
      "/usr/bin/openssl",
      {"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-servername", "localhost"},
      env);
  size_t begin = shown.find("-----BEGIN CERTIFICATE-----");
  size_t end = shown.find("-----END CERTIFICATE-----");
  ASSERT_NE(begin, std::string::npos) << shown;
  auto leaf = dir / "leaf.pem";
  std::ofstream(leaf) << shown.substr(begin, end + 25 - begin) << "\n";
  std::string parsed =
      runToEnd("/usr/bin/python3",
               {"-c",
                "import sys\nfrom cryptography import x509\n"
                "def ext(c, kind):\n"
                "  try:\n"
                "    return c.extensions.get_extension_for_class(kind)\n"
                "  except x509.ExtensionNotFound:\n"
                "    return None\n"
                "for p in sys.argv[1:]:\n"
                "  c = x509.load_pem_x509_certificate(open(p, 'rb').read())\n"
                "  b = ext(c, x509.BasicConstraints).value\n"
                "  nc = ext(c, x509.NameConstraints)\n"
                "  nc = '-' if nc is None else '%s %s' % (nc.critical, ' '.join(\n"
                "      str(n.value) for n in nc.value.permitted_subtrees))\n"
                "  san = ext(c, x509.SubjectAlternativeName)\n"
                "  san = '-' if san is None else ' '.join(str(n.value) for n in san.value)\n"
                "  days = (c.not_valid_after - c.not_valid_before).days\n"
                "  print(b.ca, b.path_length, '|', nc, '|', san, '|', days <= 3653)\n",
                root, leaf.string()},
               env);
  EXPECT_EQ(parsed,
            "True 0 | True localhost 127.0.0.1/32 ::1/128 | - | True\n"
            "False None | - | localhost 127.0.0.1 ::1 | True\n");

  // Chromium with its own certificate store, first empty, then trusting the root.
  auto store = "sql:" + (dir / ".pki" / "nssdb").string();
  std::filesystem::create_directories(dir / ".pki" / "nssdb");
  runToEnd("/usr/bin/certutil", {"-N", "-d", store, "--empty-password"}, env);
  // The page as Chromium shows it (an error page when it refuses the certificate).
  auto open = [&](const std::string& profile) {
    ChildProcess p(
        "/usr/bin/chromium",
        {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + (dir / profile).string(), "--dump-dom",
         "https://localhost:" + std::to_string(port) + "/view/api/app/init"},
        env);
    EXPECT_TRUE(p.Wait(90s).has_value()) << "chromium did not end";
    return p.Stdout();
  };
  EXPECT_EQ(open("untrusted").find("\"_debug\""), std::string::npos)
      << "without the root the page must not open";
  runToEnd("/usr/bin/certutil",
           {"-A", "-d", store, "-t", "C,,", "-n", "Tessarine test root", "-i", root}, env);
  EXPECT_NE(open("trusted").find("\"_debug\""), std::string::npos)
      << "Chromium refused the service with the root trusted";

  // A certificate the root signs for another name besides "localhost" (as anyone holding
  // its key could) is refused by the trusting browser: the name constraints hold.
  auto ca = tls::getIssuer(std::filesystem::path(root).parent_path() / "root-ca-key.pem", root,
                           tls::RootNames{"x", "x"});
  ASSERT_TRUE(ca.has_value()) << ca.error();
  const std::string names[] = {"localhost", "bank.example"};
  auto forged = tls::sign(*ca, names, {});
  ASSERT_TRUE(forged.has_value()) << forged.error();
  tls::TLSCertificate forgedCert{std::move(*forged), root};
  auto other = app::ListenAndServeTLSKeyPair(
      "localhost:0",
      [](http::Request&, http::Response& res) { res.body = R"({"_debug":{}})"; }, forgedCert);
  ASSERT_TRUE(other.has_value()) << other.error();
  port = (*other)->Port();
  EXPECT_EQ(open("trusted").find("\"_debug\""), std::string::npos)
      << "Chromium accepted a certificate for a name outside the root's constraints";
  (*other)->Shutdown(std::chrono::steady_clock::now() + 1s);
  std::filesystem::remove_all(dir);
}

// The outcome of a TLS handshake by openssl s_client with the given options: the cipher
// agreed, or "" when the handshake failed.
std::string negotiated(const std::string& connect, const std::vector<std::string>& options) {
  std::vector<std::string> args{"s_client", "-connect", connect, "-servername", "localhost"};
  args.insert(args.end(), options.begin(), options.end());
  ChildProcess p("/usr/bin/openssl", args, {{"PATH", "/usr/bin:/bin"}});
  p.Wait(30s);
  std::string out = p.Stdout();
  size_t at = out.find("Cipher is ");
  if (at == std::string::npos) return "";
  std::string cipher = out.substr(at + 10, out.find('\n', at) - at - 10);
  return cipher == "(NONE)" ? "" : cipher;
}

// TLS 1.2 is offered with ECDHE key exchange and AEAD suites only, in the server's order;
// TLS 1.3 as OpenSSL offers it; over IPv4 and IPv6 loopback alike. One handshake per suite,
// as a scanner makes them.
TEST(TlsServiceTest, OnlyForwardSecretAEADSuitesInServerOrder) {
  KeepAlive ka;
  TestService svc(httpsOptions(&ka));
  std::string port = std::to_string(svc.Service().Port());
  struct Case {
    const char* suite;
    bool taken;
  } cases[] = {
      {"ECDHE-RSA-AES128-GCM-SHA256", true},
      {"ECDHE-RSA-AES256-GCM-SHA384", true},
      {"ECDHE-RSA-CHACHA20-POLY1305", true},
      {"AES128-GCM-SHA256", false},          // static RSA: no forward secrecy
      {"AES256-SHA256", false},              // static RSA, CBC
      {"AES128-SHA", false},
      {"ECDHE-RSA-AES128-SHA256", false},    // CBC
      {"ECDHE-RSA-AES256-SHA", false},       // CBC
      {"DHE-RSA-AES128-GCM-SHA256", false},  // finite-field DH
  };
  for (const auto& c : cases) {
    EXPECT_EQ(negotiated("127.0.0.1:" + port, {"-tls1_2", "-cipher", c.suite}),
              c.taken ? c.suite : "")
        << c.suite;
  }
  // The client's preference does not decide.
  EXPECT_EQ(negotiated("127.0.0.1:" + port,
                       {"-tls1_2", "-cipher",
                        "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
                        "ECDHE-RSA-AES128-GCM-SHA256"}),
            "ECDHE-RSA-AES128-GCM-SHA256");
  EXPECT_EQ(negotiated("127.0.0.1:" + port, {"-tls1_3"}), "TLS_AES_256_GCM_SHA384");
  EXPECT_EQ(negotiated("[::1]:" + port, {"-tls1_2"}), "ECDHE-RSA-AES128-GCM-SHA256")
      << "the listener serves IPv6 loopback too";
  EXPECT_EQ(negotiated("127.0.0.1:" + port, {"-tls1_1"}), "");
}

// The desktop executable is not part of every build (the sanitized one leaves it out).
#ifdef TESSARINE_DESKTOP_EXE
TEST(DesktopProcessTest, ServesHttpsOn4443AndExitsOnSigterm) {
  // The fixed port is ours alone in a network of our own; elsewhere it may be taken.
  EnterPrivateNetwork();
  if (CanConnect(4443)) GTEST_SKIP() << "port 4443 is in use on this machine";
  auto dir = MakeTempDir("desktop");
  ChildProcess p(TESSARINE_DESKTOP_EXE, {},
                 {{"XDG_CONFIG_HOME", dir.string()}, {"PORT", "9999"}, {"PATH", "/usr/bin:/bin"}});
  ASSERT_TRUE(p.WaitForStderr("Listening on localhost:4443 https=true", 30s)) << p.Stderr();
  ASSERT_TRUE(WaitForPort(4443, 10s));
  std::string root = (dir / "tessarine" / "keys" / "root-ca-cert.pem").string();
  auto r = tlsGet(4443, "/view/api/app/init", root);
  ASSERT_EQ(r.code, CURLE_OK) << r.error;
  auto rec = nlohmann::json::parse(r.body)["data"];
  EXPECT_EQ(rec["production"], true);
  EXPECT_EQ(rec["localusers"], true);
  std::string err = p.Stderr();
  EXPECT_NE(err.find("Tessarine Desktop: Version 0.1.0."), std::string::npos) << err;
  EXPECT_NE(err.find("running without the tray"), std::string::npos) << err;
  p.Signal(SIGTERM);
  auto status = p.Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_NE(p.Stderr().find("Server Exited Properly"), std::string::npos);
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace tessarine::testing
