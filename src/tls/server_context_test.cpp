// Tests of the launch-time certificate work and of the server context, with a real OpenSSL
// client talking to it in-process over a memory BIO pair.
//   TlsGenerateTest   the CA store at first and later launches, fatal failures
//   TlsHandshakeTest  trust, chain, ALPN, protocol versions, host names
//   TlsContextTest    building the context
#include "tls/server_context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "tls/test_support.hpp"

namespace tessarine::tls {
namespace {

using testing::criticality;
using ::testing::HasSubstr;
using testing::modeOf;
using testing::nameEntry;
using testing::readFile;
using testing::serialHex;
using testing::TempDir;

// The one source of settings for tests that need a store: every launch configured here has the
// same name and domain, so a second launch on the same folder asks getIssuer for the same root
// names as the first.
void configure(core::Settings& settings, const std::filesystem::path& configDir) {
  settings.ConfigDir = configDir;
  settings.AppName = "Tessarine Desktop";
  settings.WebDomain = "https://tessarine.example.com";
}

// Plain log lines written while it lives.
class LogCapture {
 public:
  // The observer captures `this`, so the object has to stay where it was built for as long as it
  // is installed. Each line is copied into a string because the view is only handed in for the
  // call.
  LogCapture() {
    log::SetObserver([this](log::Stream s, std::string_view line) {
      if (s != log::Stream::kPlain) return;
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  // An empty observer takes the place of the one holding `this`, which would dangle from here on.
  // Nothing restores an earlier observer, so captures must not be nested.
  ~LogCapture() { log::SetObserver({}); }
  // Returns a copy made under the lock, so the caller can keep it after the capture has ended.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Mutable so that the const lines() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

// One launch on a fresh configuration folder, shared by the suites: the first launch's
// certificate, the log lines it wrote, and the folder.
struct FirstLaunch {
  TempDir dir;
  core::Settings settings;
  TLSCertificate tls;
  std::vector<std::string> logLines;
  // Parsed back from the file at tls.RootCertPath, so clients trust exactly what the launch left
  // on disk.
  X509Ptr root;
};
// Null until ensureLaunched() first runs. The tests share this one object, so they take references
// to its certificate and key or copy its paths rather than change it.
FirstLaunch* launch = nullptr;

// Runs the shared launch once, for whichever test comes first, so the tests depend on no order. It
// returns void because ASSERT_TRUE can only leave a void function.
void ensureLaunched() {
  if (launch) return;
  launch = new FirstLaunch;
  configure(launch->settings, launch->dir.path() / "tessarine");
  {
    // The inner block limits the capture to this launch; the lines are copied out before the
    // observer goes away.
    LogCapture capture;
    launch->tls = GenerateTLSCertificate(launch->settings);
    launch->logLines = capture.lines();
  }
  auto root = readCert(readFile(launch->tls.RootCertPath));
  ASSERT_TRUE(root.has_value()) << root.error();
  launch->root = std::move(*root);
}

class TlsGenerateTest : public ::testing::Test {
 protected:
  void SetUp() override { ensureLaunched(); }
};

TEST_F(TlsGenerateTest, FirstLaunchCreatesStoreAndLogsRootPath) {
  const auto configDir = launch->dir.path() / "tessarine";
  const auto store = configDir / "keys";
  EXPECT_EQ(launch->tls.RootCertPath, store / "root-ca-cert.pem");
  // The configuration folder did not exist before the launch, so both modes are those makeDirs
  // gave.
  EXPECT_EQ(modeOf(configDir), 0700);
  EXPECT_EQ(modeOf(store), 0700);
  EXPECT_EQ(modeOf(store / "root-ca-cert.pem"), 0600);
  EXPECT_EQ(modeOf(store / "root-ca-key.pem"), 0600);
  // A default-constructed iterator marks the end, so this counts the folder's entries: the root
  // certificate and the root key make 2, and any further file would fail the test.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store), {}), 2)
      << "the server key is never written";
  EXPECT_THAT(launch->logLines,
              ::testing::Contains("Root certificate at " + (store / "root-ca-cert.pem").string()));

  // The server certificate: "localhost" and both loopback addresses, issued by the stored root.
  X509* cert = launch->tls.Server.cert.get();
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(nameEntry(X509_get_subject_name(cert), NID_commonName), "localhost");
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(cert, "::1", 0), 1);
  // 0 means a well-formed address that the certificate does not name; a malformed address would
  // give a negative result instead.
  EXPECT_EQ(X509_check_ip_asc(cert, "10.0.0.1", 0), 0);
  // Checks only the signature against the root's key. Trust, dates and names are left to the
  // handshake tests.
  EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(launch->root.get())), 1);
  EXPECT_EQ(criticality(launch->root.get(), NID_basic_constraints), 1);
  // The comparison can itself fail, so the result is checked for a value before the answer in it
  // is read.
  auto same = publicKeysEqual(launch->tls.Server.key.get(), X509_get0_pubkey(cert));
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(*same);
}

TEST_F(TlsGenerateTest, LaterLaunchKeepsRootAndRenewsServerCertificate) {
  // Both files are read before the second launch, so that a rewrite of either one shows up as a
  // difference below.
  const std::string rootPEM = readFile(launch->tls.RootCertPath);
  const std::string keyPEM = readFile(launch->tls.RootCertPath.parent_path() / "root-ca-key.pem");

  core::Settings settings;
  // Same folder, fresh settings object: the store already exists, so this launch has to load the
  // root rather than create one.
  configure(settings, launch->settings.ConfigDir);
  TLSCertificate second = GenerateTLSCertificate(settings);

  EXPECT_EQ(second.RootCertPath, launch->tls.RootCertPath);
  EXPECT_EQ(readFile(second.RootCertPath), rootPEM);
  EXPECT_EQ(readFile(second.RootCertPath.parent_path() / "root-ca-key.pem"), keyPEM);
  auto root = readCert(rootPEM);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(serialHex(root->get()), serialHex(launch->root.get()));

  X509* before = launch->tls.Server.cert.get();
  X509* after = second.Server.cert.get();
  // A different serial and a different key together show a newly issued certificate, while the
  // signature and issuer checks below tie it to the unchanged root.
  EXPECT_NE(serialHex(after), serialHex(before));
  auto sameKey = publicKeysEqual(second.Server.key.get(), launch->tls.Server.key.get());
  ASSERT_TRUE(sameKey.has_value());
  EXPECT_FALSE(*sameKey);
  EXPECT_EQ(X509_verify(after, X509_get0_pubkey(launch->root.get())), 1);
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(after), X509_get_issuer_name(before)), 0);
}

TEST_F(TlsGenerateTest, MissingParentFoldersAreCreatedOwnerOnly) {
  TempDir dir;
  core::Settings settings;
  // Four levels are missing here: home, .config, tessarine and keys. makeDirs walks the path from
  // its start, and its mkdir calls on folders that already exist fail without effect.
  configure(settings, dir.path() / "home" / ".config" / "tessarine");
  TLSCertificate tls = GenerateTLSCertificate(settings);
  for (const auto& p : {dir.path() / "home", dir.path() / "home" / ".config", settings.ConfigDir,
                        settings.ConfigDir / "keys"}) {
    EXPECT_EQ(modeOf(p), 0700) << p;
  }
  EXPECT_EQ(modeOf(tls.RootCertPath), 0600);
}

struct FatalCase {
  // Becomes the last part of the test's name, so it has to be unique among the cases and made of
  // letters, digits or underscores.
  const char* name;
  // Prepares the store folder; returns texts the fatal line must contain.
  std::function<std::vector<std::string>(const std::filesystem::path& store)> prepare;
};

// Every text of `parts` occurs in the output.
::testing::Matcher<const std::string&> containsAll(std::vector<std::string> parts) {
  // `parts` is captured by value because the matcher outlives this call. The order of the texts is
  // not checked, and an empty list matches any output.
  return ::testing::Truly([parts](const std::string& out) {
    for (const auto& p : parts) {
      if (out.find(p) == std::string::npos) return false;
    }
    return true;
  });
}

// Has no SetUp that calls ensureLaunched(): each case damages a store of its own and leaves the
// shared one alone.
class TlsGenerateFatalTest : public ::testing::TestWithParam<FatalCase> {};

// The dying launch runs in a fresh copy of this test executable ("threadsafe" death tests:
// other tests may leave threads behind), which prepares its own temporary folder. So the
// expected texts name the files of the store, not the whole paths.
TEST_P(TlsGenerateFatalTest, EndsProcessWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  core::Settings settings;
  configure(settings, dir.path() / "tessarine");
  const auto store = settings.ConfigDir / "keys";
  // The folder must exist before prepare writes into it; the launch then finds it and skips
  // makeDirs.
  std::filesystem::create_directories(store);
  std::vector<std::string> expected = GetParam().prepare(store);
  // The matcher sees what the dying process wrote to stderr, so the earlier "Root certificate at"
  // line can be expected along with the fatal one.
  EXPECT_EXIT(GenerateTLSCertificate(settings), ::testing::ExitedWithCode(1),
              containsAll(expected));
}

INSTANTIATE_TEST_SUITE_P(
    TlsCases, TlsGenerateFatalTest,
    ::testing::Values(FatalCase{"HalfCreatedStore",
                                [](const std::filesystem::path& store) -> std::vector<std::string> {
                                  // The content is not a valid key, yet the expected error is
                                  // about the absent certificate: half a store is refused for
                                  // being incomplete, not for what the key file holds.
                                  testing::writeFile(store / "root-ca-key.pem",
                                                     "left from an earlier launch");
                                  return {"Root certificate at ", "/keys/root-ca-cert.pem",
                                          "/keys/root-ca-cert.pem: No such file or directory (but ",
                                          "/keys/root-ca-key.pem exists)\n"};
                                }},
                      FatalCase{"KeyOfAnotherRoot",
                                [](const std::filesystem::path& store) -> std::vector<std::string> {
                                  // A complete store whose key is then replaced by another valid
                                  // key.
                                  auto made = makeIssuer(store / "root-ca-key.pem",
                                                         store / "root-ca-cert.pem",
                                                         RootNames{"example.com", "Other"});
                                  // EXPECT rather than ASSERT, because this lambda returns a value
                                  // and ASSERT needs a void function.
                                  EXPECT_TRUE(made.has_value());
                                  // The certificate stays and still carries the first key's public
                                  // half, so the two files are each valid but no longer belong
                                  // together.
                                  std::filesystem::remove(store / "root-ca-key.pem");
                                  EXPECT_TRUE(makeKey(store / "root-ca-key.pem").has_value());
                                  return {"public key in CA certificate ", "/keys/root-ca-cert.pem",
                                          " doesn't match private key in ",
                                          "/keys/root-ca-key.pem\n"};
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TlsGenerateNoFolderTest, EmptyConfigurationFolderIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // ConfigDir is left empty, which ends the launch at its first check, before any folder is looked
  // at or created.
  core::Settings settings;
  EXPECT_EXIT(GenerateTLSCertificate(settings), ::testing::ExitedWithCode(1),
              ::testing::HasSubstr("neither $XDG_CONFIG_HOME nor $HOME are defined"));
}

// ---- handshakes ----

struct ClientOptions {
  // The tests fill this struct with designated initializers, which C++ requires in declaration
  // order, so reordering the fields breaks those calls.
  const X509* trust = nullptr;    // the only trusted root; none when null
  std::vector<std::string> alpn;  // offered protocols, none when empty
  const char* ip = nullptr;       // check this address instead of the host "localhost"
  int maxVersion = 0;             // 0: the library's newest
};

// The fields from `alpn` down are filled only when both sides finish. After a failed handshake
// they keep these defaults, which is why a refused ALPN case expects an empty protocol.
struct Outcome {
  bool clientOk = false;
  bool serverOk = false;
  int clientReason = 0;  // OpenSSL reason code of the client's failure
  long verifyResult = -1;
  std::string alpn;
  // -1 means the handshake never got far enough to look, 0 that the client held no chain.
  int chainLength = -1;
  int version = 0;
  std::string echoed;  // what the server read after the handshake
  X509Ptr peer;
};

// Runs one step of the handshake on `ssl`; true when it is finished either way.
bool step(SSL* ssl, bool& ok, int* reason) {
  // SSL_get_error also consults the thread's error queue, which both ends share here, so an entry
  // left by the other side could be taken for a failure of this one.
  ERR_clear_error();
  int rc = SSL_do_handshake(ssl);
  if (rc == 1) {
    ok = true;
    return true;
  }
  int err = SSL_get_error(ssl, rc);
  // Not a failure: this side waits for bytes or buffer space that only a step of the other side
  // can provide.
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return false;
  // Takes the oldest queued error, and has to do so before the queue is cleared. The server's
  // steps pass null because its reason is not recorded.
  if (reason) *reason = ERR_GET_REASON(ERR_peek_error());
  ERR_clear_error();
  return true;
}

// Plays both ends on one thread by stepping them in turn over an in-memory BIO pair. `serverCtx`
// is only borrowed; everything else created here is freed before returning, apart from the peer
// certificate handed out in the outcome.
Outcome handshake(SSL_CTX* serverCtx, const ClientOptions& o) {
  Outcome out;
  SSL_CTX* clientCtx = SSL_CTX_new(TLS_client_method());
  // Makes the client abort when the certificate does not verify. With no `trust` given its store
  // is empty, so any server certificate is refused.
  SSL_CTX_set_verify(clientCtx, SSL_VERIFY_PEER, nullptr);
  // The store takes its own reference, so the caller's root stays owned by the caller; the cast
  // only satisfies a signature without const.
  if (o.trust) X509_STORE_add_cert(SSL_CTX_get_cert_store(clientCtx), const_cast<X509*>(o.trust));
  if (o.maxVersion) SSL_CTX_set_max_proto_version(clientCtx, o.maxVersion);
  SSL* client = SSL_new(clientCtx);
  SSL* server = SSL_new(serverCtx);
  // This only sends the server name. Which name or address the certificate must match is set
  // separately below.
  SSL_set_tlsext_host_name(client, "localhost");
  if (o.ip) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(client), o.ip);
  } else {
    SSL_set1_host(client, "localhost");
  }
  if (!o.alpn.empty()) {
    std::string wire;
    // Builds the ALPN wire form, one length byte before each name: {"h2", "http/1.1"} becomes 2,
    // "h2", 8, "http/1.1", 12 bytes in all.
    for (const auto& p : o.alpn) wire += static_cast<char>(p.size()) + p;
    // Unlike most OpenSSL calls, this one returns 0 on success.
    EXPECT_EQ(SSL_set_alpn_protos(client, reinterpret_cast<const unsigned char*>(wire.data()),
                                  static_cast<unsigned>(wire.size())),
              0);
  }
  BIO *clientEnd = nullptr, *serverEnd = nullptr;
  // Size 0 selects OpenSSL's default buffer size for each direction.
  BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0);
  // Each SSL takes ownership of its end, used for both reading and writing, so SSL_free releases
  // the BIOs too.
  SSL_set_bio(client, clientEnd, clientEnd);
  SSL_set_bio(server, serverEnd, serverEnd);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);

  bool clientDone = false, serverDone = false;
  // The client goes first because it opens the handshake. A side that has failed is not stepped
  // again, but the other goes on: when the server refuses the ALPN offer, the client reads the
  // alert in the next round and records its reason. The limit of 50 ends the loop should both
  // sides keep waiting.
  for (int i = 0; i < 50 && !(clientDone && serverDone); ++i) {
    if (!clientDone) clientDone = step(client, out.clientOk, &out.clientReason);
    if (!serverDone) serverDone = step(server, out.serverOk, nullptr);
  }
  // Read after failures as well, since the tests for an unknown issuer and a wrong address compare
  // it.
  out.verifyResult = SSL_get_verify_result(client);
  if (out.clientOk && out.serverOk) {
    const unsigned char* proto = nullptr;
    unsigned int len = 0;
    SSL_get0_alpn_selected(client, &proto, &len);
    out.alpn.assign(reinterpret_cast<const char*>(proto), len);
    // On the client side this chain includes the server's own certificate, so 1 means nothing else
    // was sent. It is borrowed from the connection and not freed here.
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client);
    out.chainLength = chain ? sk_X509_num(chain) : 0;
    out.version = SSL_version(client);
    // Get1 hands over a reference of its own, so the certificate outlives the SSL_free below.
    out.peer.reset(SSL_get1_peer_certificate(client));
    const char request[] = "GET / HTTP/1.1\r\n\r\n";
    // The - 1 drops the terminating null: 18 bytes are sent, which fit the 64-byte buffer in one
    // read.
    EXPECT_EQ(SSL_write(client, request, sizeof request - 1), static_cast<int>(sizeof request - 1));
    char buf[64];
    int n = SSL_read(server, buf, sizeof buf);
    if (n > 0) out.echoed.assign(buf, static_cast<size_t>(n));
  }
  SSL_free(client);
  SSL_free(server);
  SSL_CTX_free(clientCtx);
  ERR_clear_error();
  return out;
}

class TlsHandshakeTest : public ::testing::Test {
 protected:
  // Builds a new context for every test from the one shared server certificate.
  void SetUp() override {
    ensureLaunched();
    auto ctx = MakeServerContext(launch->tls.Server);
    ASSERT_TRUE(ctx.has_value()) << ctx.error();
    ctx_ = std::move(*ctx);
  }
  SSLCtxPtr ctx_;
};

TEST_F(TlsHandshakeTest, ClientTrustingRootGetsOneCertificateAndHTTP11) {
  Outcome o = handshake(ctx_.get(), {.trust = launch->root.get(), .alpn = {"h2", "http/1.1"}});
  ASSERT_TRUE(o.clientOk);
  ASSERT_TRUE(o.serverOk);
  EXPECT_EQ(o.verifyResult, X509_V_OK);
  // The client has the root in its own store, so the server need not send it.
  EXPECT_EQ(o.chainLength, 1);
  // The client lists "h2" first, yet the server's only protocol is chosen.
  EXPECT_EQ(o.alpn, "http/1.1");
  EXPECT_GE(o.version, TLS1_2_VERSION);
  ASSERT_NE(o.peer, nullptr);
  EXPECT_EQ(X509_cmp(o.peer.get(), launch->tls.Server.cert.get()), 0);
  EXPECT_EQ(o.echoed, "GET / HTTP/1.1\r\n\r\n");
}

TEST_F(TlsHandshakeTest, ALPN) {
  struct {
    std::vector<std::string> offered;
    bool ok;
    std::string selected;
  } cases[] = {
      {{"h2", "http/1.1"}, true, "http/1.1"},
      {{"http/1.1", "h2"}, true, "http/1.1"},
      {{"http/1.1"}, true, "http/1.1"},
      {{}, true, ""},  // no ALPN offered: served without it
      // Nothing in common: the standard refusal.
      {{"h2"}, false, ""},
      {{"spdy/3", "http/1.0"}, false, ""},
  };
  // Each case must match in three ways: whether both sides finish, which protocol is selected,
  // and, for refusals, that the client itself learns of the missing protocol through the server's
  // alert.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.offered));
    Outcome o = handshake(ctx_.get(), {.trust = launch->root.get(), .alpn = c.offered});
    EXPECT_EQ(o.clientOk && o.serverOk, c.ok);
    EXPECT_EQ(o.alpn, c.selected);
    if (!c.ok) {
      EXPECT_FALSE(o.clientOk);
      EXPECT_EQ(o.clientReason, SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL);
    }
  }
}

TEST_F(TlsHandshakeTest, ClientNotTrustingRootSeesUnknownIssuer) {
  Outcome o = handshake(ctx_.get(), {.alpn = {"h2", "http/1.1"}});
  EXPECT_FALSE(o.clientOk);
  // The client gives up before sending its Finished message, so the server cannot complete either.
  EXPECT_FALSE(o.serverOk);
  EXPECT_EQ(o.clientReason, SSL_R_CERTIFICATE_VERIFY_FAILED);
  EXPECT_EQ(o.verifyResult, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

// https://127.0.0.1 and https://[::1] verify as well as https://localhost; another
// address does not.
TEST_F(TlsHandshakeTest, NumericLoopbackAddressesVerify) {
  struct Case {
    const char* ip;
    bool ok;
  } cases[] = {{"127.0.0.1", true}, {"::1", true}, {"127.0.0.2", false}};
  for (const auto& c : cases) {
    Outcome o = handshake(ctx_.get(), {.trust = launch->root.get(), .alpn = {}, .ip = c.ip});
    EXPECT_EQ(o.clientOk, c.ok) << c.ip;
    EXPECT_EQ(o.verifyResult, c.ok ? X509_V_OK : X509_V_ERR_IP_ADDRESS_MISMATCH) << c.ip;
  }
}

TEST_F(TlsHandshakeTest, TLS12AndLaterOnly) {
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx_.get()), TLS1_2_VERSION);

  // Capping the client at the server's minimum exercises the TLS 1.2 cipher list, which a TLS 1.3
  // handshake would not use.
  Outcome tls12 = handshake(
      ctx_.get(),
      {.trust = launch->root.get(), .alpn = {"h2", "http/1.1"}, .maxVersion = TLS1_2_VERSION});
  ASSERT_TRUE(tls12.clientOk && tls12.serverOk);
  EXPECT_EQ(tls12.version, TLS1_2_VERSION);
  EXPECT_EQ(tls12.alpn, "http/1.1");
  EXPECT_EQ(tls12.chainLength, 1);

  // The client's highest version lies below the server's lowest, so the two have no version in
  // common.
  for (int old : {TLS1_VERSION, TLS1_1_VERSION}) {
    Outcome o = handshake(ctx_.get(), {.trust = launch->root.get(), .alpn = {}, .maxVersion = old});
    EXPECT_FALSE(o.clientOk) << old;
    EXPECT_FALSE(o.serverOk) << old;
  }
}

// ---- the context ----

TEST(TlsContextTest, OutlivesTheServerCertificate) {
  ensureLaunched();
  SSLCtxPtr ctx;
  {
    ServerCert copy;
    // `copy` will free one reference to each object when it goes, so it is given its own;
    // otherwise it would release the ones `launch` holds.
    X509_up_ref(launch->tls.Server.cert.get());
    EVP_PKEY_up_ref(launch->tls.Server.key.get());
    copy.cert.reset(launch->tls.Server.cert.get());
    copy.key.reset(launch->tls.Server.key.get());
    auto made = MakeServerContext(copy);
    ASSERT_TRUE(made.has_value()) << made.error();
    ctx = std::move(*made);
  }
  // `copy` is gone by now, so this handshake works only if the context kept its own references to
  // the certificate and key.
  Outcome o = handshake(ctx.get(), {.trust = launch->root.get(), .alpn = {"http/1.1"}});
  EXPECT_TRUE(o.clientOk && o.serverOk);
  EXPECT_EQ(o.chainLength, 1);
}

TEST(TlsContextTest, RefusesKeyOfAnotherCertificate) {
  ensureLaunched();
  ServerCert mixed;
  X509_up_ref(launch->tls.Server.cert.get());
  mixed.cert.reset(launch->tls.Server.cert.get());
  // A valid key that does not match this certificate, so the failure comes from the pairing and
  // not from unreadable input.
  auto other = readPrivateKey(
      readFile(launch->tls.RootCertPath.parent_path() / "root-ca-key.pem"));  // the root's key
  ASSERT_TRUE(other.has_value());
  mixed.key = std::move(*other);
  auto ctx = MakeServerContext(mixed);
  ASSERT_FALSE(ctx.has_value());
  EXPECT_THAT(ctx.error(), HasSubstr("setting up TLS context"));
  // opensslReasons empties the queue while it collects the text, so a later OpenSSL call on this
  // thread does not meet these errors.
  EXPECT_EQ(ERR_peek_error(), 0u) << "the error queue is left empty";

  // Both pointers are null, which is caught before a context is created. The text is therefore
  // exact, with no OpenSSL reasons appended.
  auto none = MakeServerContext(ServerCert{});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no server certificate");
}

}  // namespace
}  // namespace tessarine::tls
