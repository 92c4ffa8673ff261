// Tests of the local certificate authority on real OpenSSL objects.
//   CertStoreTest   getIssuer on an empty, a complete and a broken store
//   CertKeyTest     makeKey, makeRootCert on an existing file
//   CertReadTest    readPrivateKey and readCert
//   CertParseIPsTest, CertKeysTest (publicKeysEqual, calculateSKID)
//   CertSignTest    sign: refusals and issued certificates
//   CertDetailTest  calendar arithmetic, serials
#include "tls/certs.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/pem.h>

#include <cstdio>
#include <regex>
#include <set>

#include "core/settings.hpp"
#include "core/util.hpp"
#include "tls/test_support.hpp"

namespace tessarine::tls {
namespace {

using testing::criticality;
using testing::extensionDER;
using ::testing::HasSubstr;
using testing::modeOf;
using testing::nameEntry;
using testing::nameOrder;
using testing::octets;
using testing::readFile;
using testing::serialHex;
using ::testing::StartsWith;
using testing::TempDir;
using testing::timeOf;
using testing::writeFile;

const RootNames kNames{"tessarine.example.com", "Tessarine Desktop"};

std::string pemOf(const char* type, std::string_view der) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio(bio, type, "", reinterpret_cast<const unsigned char*>(der.data()),
                static_cast<long>(der.size()));
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

std::string publicKeyPEM(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  std::string out = pemOf("PUBLIC KEY", std::string_view(reinterpret_cast<char*>(der), len));
  OPENSSL_free(der);
  return out;
}

std::string skidOf(EVP_PKEY* key) {
  auto id = calculateSKID(key);
  EXPECT_TRUE(id.has_value()) << id.error();
  return id ? std::string(id->begin(), id->end()) : std::string();
}

BIGNUM* rsaParam(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  return bn;
}

void expectFreshRSAKey(const EVP_PKEY* key) {
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  BIGNUM* e = rsaParam(key, OSSL_PKEY_PARAM_RSA_E);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(BN_get_word(e), 65537u);
  BN_free(e);
  // Two primes: the third factor is absent.
  BIGNUM* f3 = rsaParam(key, OSSL_PKEY_PARAM_RSA_FACTOR3);
  EXPECT_EQ(f3, nullptr);
  BN_free(f3);
}

// The files of a store that was created once for the suite, and a key of its own that does
// not belong to the store's certificate.
struct SharedStore {
  TempDir dir;
  std::filesystem::path keyPath, certPath;
  std::string keyPEM, certPEM, otherKeyPEM;
};
SharedStore* shared = nullptr;

class CertStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared = new SharedStore;
    shared->keyPath = shared->dir.path() / "root-ca-key.pem";
    shared->certPath = shared->dir.path() / "root-ca-cert.pem";
    auto ca = getIssuer(shared->keyPath, shared->certPath, kNames);
    ASSERT_TRUE(ca.has_value()) << ca.error();
    shared->keyPEM = readFile(shared->keyPath);
    shared->certPEM = readFile(shared->certPath);
    auto other = makeKey(shared->dir.path() / "other.pem");
    ASSERT_TRUE(other.has_value()) << other.error();
    shared->otherKeyPEM = readFile(shared->dir.path() / "other.pem");
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }

  void SetUp() override {
    store_ = dir_.path() / "keys";
    ASSERT_EQ(::mkdir(store_.c_str(), 0700), 0);
    keyPath_ = store_ / "root-ca-key.pem";
    certPath_ = store_ / "root-ca-cert.pem";
  }

  TempDir dir_;
  std::filesystem::path store_, keyPath_, certPath_;
};

TEST_F(CertStoreTest, EmptyStoreCreatesSelfSignedRoot) {
  std::time_t before = std::time(nullptr);
  auto ca = getIssuer(keyPath_, certPath_, kNames);
  std::time_t after = std::time(nullptr);
  ASSERT_TRUE(ca.has_value()) << ca.error();
  X509* cert = ca->cert.get();

  EXPECT_EQ(modeOf(keyPath_), 0600);
  EXPECT_EQ(modeOf(certPath_), 0600);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store_), {}), 2);

  // The files hold one PEM block each, of the expected types; the key body is PKCS #1
  // (SEQUENCE { INTEGER version, INTEGER modulus, ... }), not PKCS #8.
  std::string keyPEM = readFile(keyPath_), certPEM = readFile(certPath_);
  EXPECT_THAT(keyPEM, StartsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
  EXPECT_THAT(certPEM, StartsWith("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_EQ(keyPEM.find("-----BEGIN", 1), std::string::npos);
  EXPECT_EQ(certPEM.find("-----BEGIN", 1), std::string::npos);
  {
    BIO* bio = BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size()));
    char *name = nullptr, *header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    ASSERT_EQ(PEM_read_bio(bio, &name, &header, &data, &len), 1);
    EXPECT_STREQ(header, "");
    ASSERT_GT(len, 12);
    EXPECT_EQ(data[0], 0x30);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 4, 3), std::string("\x02\x01\x00", 3));
    EXPECT_EQ(data[7], 0x02) << "PKCS #1 puts the modulus INTEGER after the version";
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    BIO_free(bio);
  }

  expectFreshRSAKey(ca->key.get());
  auto same = publicKeysEqual(ca->key.get(), X509_get0_pubkey(cert));
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(*same);

  // Self-signed version 3 certificate, SHA-256 with RSA.
  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
  EXPECT_EQ(X509_verify(cert, ca->key.get()), 1);
  EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);

  // Subject: O, OU, CN; the CN ends with the first three bytes of the serial.
  const X509_NAME* subject = X509_get_subject_name(cert);
  EXPECT_EQ(nameOrder(subject),
            (std::vector<int>{NID_organizationName, NID_organizationalUnitName, NID_commonName}));
  EXPECT_EQ(nameEntry(subject, NID_organizationName), "tessarine.example.com");
  EXPECT_EQ(nameEntry(subject, NID_organizationalUnitName), "Tessarine");
  std::string serial = serialHex(cert);
  ASSERT_GE(serial.size(), 6u);
  std::string lowerSerial = core::ToLower(serial);
  if (lowerSerial.size() % 2) lowerSerial.insert(0, "0");
  EXPECT_EQ(nameEntry(subject, NID_commonName),
            "Tessarine Desktop Root CA " + lowerSerial.substr(0, 6));

  // Validity: from now for 10 calendar years.
  std::time_t notBefore = timeOf(X509_get0_notBefore(cert));
  EXPECT_GE(notBefore, before);
  EXPECT_LE(notBefore, after);
  EXPECT_EQ(timeOf(X509_get0_notAfter(cert)), detail::addDate(notBefore, 10, 0));
  EXPECT_TRUE(isLoopbackOnlyRoot(cert));

  // Name constraints, critical: permitted DNS "localhost", 127.0.0.1/32 and ::1/128.
  EXPECT_EQ(criticality(cert, NID_name_constraints), 1);
  auto* nc = static_cast<NAME_CONSTRAINTS*>(
      X509_get_ext_d2i(cert, NID_name_constraints, nullptr, nullptr));
  ASSERT_NE(nc, nullptr);
  std::vector<std::string> permitted;
  for (int i = 0; i < sk_GENERAL_SUBTREE_num(nc->permittedSubtrees); ++i) {
    GENERAL_NAME* n = sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, i)->base;
    permitted.push_back(n->type == GEN_DNS ? "dns " + octets(n->d.dNSName)
                                           : "ip " + core::HexEncode(octets(n->d.iPAddress)));
  }
  EXPECT_EQ(permitted, (std::vector<std::string>{
                           "dns localhost", "ip 7f000001ffffffff",
                           "ip 00000000000000000000000000000001ffffffffffffffffffffffffffffffff"}));
  EXPECT_EQ(nc->excludedSubtrees, nullptr);
  NAME_CONSTRAINTS_free(nc);

  // Extensions.
  EXPECT_EQ(X509_check_ca(cert), 1);
  EXPECT_EQ(X509_get_pathlen(cert), 0);
  EXPECT_EQ(criticality(cert, NID_basic_constraints), 1);
  // DER, byte for byte: SEQUENCE { BOOLEAN TRUE (0xFF, the only encoding DER allows),
  // INTEGER 0 }. Strict parsers (browsers among them) refuse any other byte for TRUE.
  EXPECT_EQ(extensionDER(cert, NID_basic_constraints),
            std::string("\x30\x06\x01\x01\xff\x02\x01\x00", 8));
  EXPECT_EQ(X509_get_key_usage(cert),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN));
  EXPECT_EQ(criticality(cert, NID_key_usage), 1);
  EXPECT_EQ(X509_get_extended_key_usage(cert),
            static_cast<uint32_t>(XKU_SSL_SERVER | XKU_SSL_CLIENT));
  EXPECT_EQ(criticality(cert, NID_ext_key_usage), 0);
  std::string skid = octets(X509_get0_subject_key_id(cert));
  EXPECT_EQ(skid.size(), 20u);
  EXPECT_EQ(skid, skidOf(ca->key.get()));
  EXPECT_EQ(octets(X509_get0_authority_key_id(cert)), skid);
  EXPECT_EQ(criticality(cert, NID_subject_alt_name), -1);
}

// A root made before the name constraints (valid 100 years, no constraints) is retired at
// the next load: its key is removed, its certificate kept aside, and a constrained root made.
TEST_F(CertStoreTest, AnUnconstrainedRootIsReplaced) {
  auto oldKey = makeKey(keyPath_);
  ASSERT_TRUE(oldKey.has_value()) << oldKey.error();
  X509Ptr old(X509_new());
  X509_set_version(old.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(old.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(old.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(old.get()), 100L * 365 * 86400);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(old.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Old Root"), -1, -1, 0);
  X509_set_issuer_name(old.get(), X509_get_subject_name(old.get()));
  X509_set_pubkey(old.get(), oldKey->get());
  ASSERT_GT(X509_sign(old.get(), oldKey->get(), EVP_sha256()), 0);
  {
    FILE* f = std::fopen(certPath_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, old.get());
    std::fclose(f);
  }
  std::string oldPEM = readFile(certPath_);
  EXPECT_FALSE(isLoopbackOnlyRoot(old.get()));

  bool replaced = false;
  auto ca = getIssuer(keyPath_, certPath_, kNames, &replaced);
  ASSERT_TRUE(ca.has_value()) << ca.error();
  EXPECT_TRUE(replaced);
  EXPECT_TRUE(isLoopbackOnlyRoot(ca->cert.get()));
  EXPECT_FALSE(publicKeysEqual(ca->key.get(), oldKey->get()).value());
  std::filesystem::path aside = certPath_;
  aside += ".replaced";
  EXPECT_EQ(readFile(aside), oldPEM);
  EXPECT_NE(readFile(certPath_), oldPEM);
  EXPECT_EQ(modeOf(keyPath_), 0600);

  // The new root is kept from then on.
  replaced = false;
  auto again = getIssuer(keyPath_, certPath_, kNames, &replaced);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_FALSE(replaced);
  EXPECT_EQ(X509_cmp(again->cert.get(), ca->cert.get()), 0);
}

TEST_F(CertStoreTest, SecondCallLoadsSameRootAndWritesNothing) {
  auto first = getIssuer(keyPath_, certPath_, kNames);
  ASSERT_TRUE(first.has_value()) << first.error();
  struct stat keyBefore {
  }, certBefore{};
  ASSERT_EQ(::stat(keyPath_.c_str(), &keyBefore), 0);
  ASSERT_EQ(::stat(certPath_.c_str(), &certBefore), 0);
  std::string keyPEM = readFile(keyPath_), certPEM = readFile(certPath_);

  auto second = getIssuer(keyPath_, certPath_, kNames);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(X509_cmp(first->cert.get(), second->cert.get()), 0);
  EXPECT_EQ(serialHex(first->cert.get()), serialHex(second->cert.get()));
  EXPECT_EQ(EVP_PKEY_eq(first->key.get(), second->key.get()), 1);

  struct stat keyAfter {
  }, certAfter{};
  ASSERT_EQ(::stat(keyPath_.c_str(), &keyAfter), 0);
  ASSERT_EQ(::stat(certPath_.c_str(), &certAfter), 0);
  EXPECT_EQ(keyAfter.st_ino, keyBefore.st_ino);
  EXPECT_EQ(certAfter.st_ino, certBefore.st_ino);
  EXPECT_EQ(keyAfter.st_mtim.tv_sec, keyBefore.st_mtim.tv_sec);
  EXPECT_EQ(keyAfter.st_mtim.tv_nsec, keyBefore.st_mtim.tv_nsec);
  EXPECT_EQ(certAfter.st_mtim.tv_nsec, certBefore.st_mtim.tv_nsec);
  EXPECT_EQ(readFile(keyPath_), keyPEM);
  EXPECT_EQ(readFile(certPath_), certPEM);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store_), {}), 2);
}

TEST_F(CertStoreTest, LoadsStoreWrittenEarlier) {
  writeFile(keyPath_, shared->keyPEM);
  writeFile(certPath_, shared->certPEM);
  auto ca = getIssuer(keyPath_, certPath_, kNames);
  ASSERT_TRUE(ca.has_value()) << ca.error();
  auto original = readCert(shared->certPEM);
  ASSERT_TRUE(original.has_value());
  EXPECT_EQ(X509_cmp(ca->cert.get(), original->get()), 0);
}

// What is in each file before the call; nullopt leaves the file missing.
struct BrokenStoreCase {
  const char* name;
  std::function<std::optional<std::string>()> key;
  std::function<std::optional<std::string>()> cert;
  // The expected error, with {key} and {cert} standing for the two paths.
  std::string error;
};

std::string fillPaths(std::string text, const std::filesystem::path& key,
                      const std::filesystem::path& cert) {
  for (auto [mark, value] : {std::pair{"{key}", key.string()}, {"{cert}", cert.string()}}) {
    for (size_t at; (at = text.find(mark)) != std::string::npos;) {
      text.replace(at, std::string_view(mark).size(), value);
    }
  }
  return text;
}

class CertBrokenStoreTest : public CertStoreTest,
                            public ::testing::WithParamInterface<BrokenStoreCase> {};

TEST_P(CertBrokenStoreTest, FailsWithItsText) {
  const BrokenStoreCase& c = GetParam();
  std::optional<std::string> key = c.key(), cert = c.cert();
  if (key) writeFile(keyPath_, *key);
  if (cert) writeFile(certPath_, *cert);

  auto ca = getIssuer(keyPath_, certPath_, kNames);
  ASSERT_FALSE(ca.has_value());
  EXPECT_EQ(ca.error(), fillPaths(c.error, keyPath_, certPath_));
  // A broken store is left as it was: nothing created, nothing overwritten.
  EXPECT_EQ(std::filesystem::exists(keyPath_), key.has_value());
  EXPECT_EQ(std::filesystem::exists(certPath_), cert.has_value());
  if (key) {
    EXPECT_EQ(readFile(keyPath_), *key);
  }
  if (cert) {
    EXPECT_EQ(readFile(certPath_), *cert);
  }
}

std::optional<std::string> missing() { return std::nullopt; }
std::optional<std::string> goodKey() { return shared->keyPEM; }
std::optional<std::string> goodCert() { return shared->certPEM; }

INSTANTIATE_TEST_SUITE_P(
    CertCases, CertBrokenStoreTest,
    ::testing::Values(
        BrokenStoreCase{"OnlyCertificate", missing, goodCert,
                        "open {key}: No such file or directory (but {cert} exists)"},
        BrokenStoreCase{"OnlyKey", goodKey, missing,
                        "open {cert}: No such file or directory (but {key} exists)"},
        BrokenStoreCase{"OtherKey", [] { return std::optional(shared->otherKeyPEM); }, goodCert,
                        "public key in CA certificate {cert} doesn't match private key in {key}"},
        BrokenStoreCase{"CertificateIsPublicKey", goodKey,
                        [] {
                          auto key = readPrivateKey(shared->keyPEM);
                          return std::optional(publicKeyPEM(key->get()));
                        },
                        "reading CA certificate from {cert}: incorrect PEM type PUBLIC KEY"},
        BrokenStoreCase{"KeyIsCertificate", goodCert, goodCert,
                        "reading private key from {key}: incorrect PEM type CERTIFICATE"},
        BrokenStoreCase{"KeyIsPKCS8", [] { return std::optional(pemOf("PRIVATE KEY", "x")); },
                        goodCert, "reading private key from {key}: incorrect PEM type PRIVATE KEY"},
        BrokenStoreCase{"CertificateWithoutPEM", goodKey,
                        [] { return std::optional<std::string>("not a certificate\n"); },
                        "reading CA certificate from {cert}: no PEM found"},
        BrokenStoreCase{"KeyWithoutPEM", [] { return std::optional<std::string>(""); }, goodCert,
                        "reading private key from {key}: no PEM found"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CertStoreTest, KeyFolderInPlaceOfKeyFile) {
  ASSERT_EQ(::mkdir(keyPath_.c_str(), 0700), 0);
  writeFile(certPath_, shared->certPEM);
  auto ca = getIssuer(keyPath_, certPath_, kNames);
  ASSERT_FALSE(ca.has_value());
  EXPECT_EQ(ca.error(), "read " + keyPath_.string() + ": Is a directory (but " +
                            certPath_.string() + " exists)");
}

TEST_F(CertStoreTest, MissingStoreFolderFailsToCreate) {
  auto ca = getIssuer(dir_.path() / "absent" / "root-ca-key.pem",
                      dir_.path() / "absent" / "root-ca-cert.pem", kNames);
  ASSERT_FALSE(ca.has_value());
  EXPECT_EQ(ca.error(), "open " + (dir_.path() / "absent" / "root-ca-key.pem").string() +
                            ": No such file or directory");
}

TEST_F(CertStoreTest, GarbledKeyBodyReportsParserError) {
  writeFile(keyPath_, pemOf("RSA PRIVATE KEY", "definitely not DER"));
  writeFile(certPath_, shared->certPEM);
  auto ca = getIssuer(keyPath_, certPath_, kNames);
  ASSERT_FALSE(ca.has_value());
  EXPECT_THAT(ca.error(), StartsWith("reading private key from " + keyPath_.string() + ": "));
  EXPECT_THAT(ca.error(), ::testing::Not(HasSubstr("incorrect PEM type")));
  EXPECT_THAT(ca.error(), ::testing::Not(HasSubstr("no PEM found")));
}

// ---- makeKey, makeRootCert ----

TEST(CertKeyTest, EmptyPathWritesNothing) {
  TempDir dir;
  auto key = makeKey({});
  ASSERT_TRUE(key.has_value()) << key.error();
  expectFreshRSAKey(key->get());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

TEST(CertKeyTest, WritesPKCS1FileThatReadsBack) {
  TempDir dir;
  auto path = dir.path() / "key.pem";
  auto key = makeKey(path);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(modeOf(path), 0600);
  auto back = readPrivateKey(readFile(path));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(EVP_PKEY_eq(key->get(), back->get()), 1);
  // The private exponent survived the round trip.
  BIGNUM* d1 = rsaParam(back->get(), OSSL_PKEY_PARAM_RSA_D);
  BIGNUM* d2 = rsaParam(key->get(), OSSL_PKEY_PARAM_RSA_D);
  ASSERT_NE(d1, nullptr);
  ASSERT_NE(d2, nullptr);
  EXPECT_EQ(BN_cmp(d1, d2), 0);
  BN_clear_free(d1);
  BN_clear_free(d2);
}

TEST(CertKeyTest, ExistingFilesAreNeverOverwritten) {
  TempDir dir;
  auto keyPath = dir.path() / "key.pem";
  auto certPath = dir.path() / "cert.pem";
  writeFile(keyPath, "keep me");
  writeFile(certPath, "keep me too");

  auto key = makeKey(keyPath);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(), "open " + keyPath.string() + ": File exists");
  EXPECT_EQ(readFile(keyPath), "keep me");

  auto fresh = makeKey({});
  ASSERT_TRUE(fresh.has_value());
  auto cert = makeRootCert(fresh->get(), certPath, kNames);
  ASSERT_FALSE(cert.has_value());
  EXPECT_EQ(cert.error(), "open " + certPath.string() + ": File exists");
  EXPECT_EQ(readFile(certPath), "keep me too");

  // makeIssuer stops at the first error and leaves the other file alone.
  std::filesystem::remove(certPath);
  auto made = makeIssuer(keyPath, certPath, kNames);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "open " + keyPath.string() + ": File exists");
  EXPECT_FALSE(std::filesystem::exists(certPath));
}

TEST(CertKeyTest, FailedCertificateLeavesKeyFile) {
  TempDir dir;
  auto keyPath = dir.path() / "key.pem";
  auto certPath = dir.path() / "cert.pem";
  writeFile(certPath, "in the way");
  auto made = makeIssuer(keyPath, certPath, kNames);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "open " + certPath.string() + ": File exists");
  EXPECT_TRUE(readPrivateKey(readFile(keyPath)).has_value());
}

TEST(CertKeyTest, RootCertificateParsedBackEqualsFile) {
  TempDir dir;
  auto key = makeKey({});
  ASSERT_TRUE(key.has_value());
  auto certPath = dir.path() / "cert.pem";
  auto cert = makeRootCert(key->get(), certPath, kNames);
  ASSERT_TRUE(cert.has_value()) << cert.error();
  EXPECT_EQ(modeOf(certPath), 0600);
  auto fromFile = readCert(readFile(certPath));
  ASSERT_TRUE(fromFile.has_value()) << fromFile.error();
  EXPECT_EQ(X509_cmp(cert->get(), fromFile->get()), 0);
}

// ---- readPrivateKey, readCert ----

struct ReadCase {
  const char* name;
  std::function<std::string()> bytes;
  std::string keyError;   // "" when readPrivateKey succeeds; "*" for any parser error
  std::string certError;  // likewise for readCert
};

class CertReadTest : public ::testing::TestWithParam<ReadCase> {
 protected:
  static void SetUpTestSuite() {
    auto key = makeKey({});
    ASSERT_TRUE(key.has_value());
    TempDir dir;
    auto cert = makeRootCert(key->get(), dir.path() / "c.pem", kNames);
    ASSERT_TRUE(cert.has_value());
    keyPEM_ = new std::string;
    unsigned char* der = nullptr;
    int len = i2d_PrivateKey(key->get(), &der);
    *keyPEM_ = pemOf("RSA PRIVATE KEY", std::string_view(reinterpret_cast<char*>(der), len));
    OPENSSL_free(der);
    certPEM_ = new std::string(readFile(dir.path() / "c.pem"));
    ecKeyPEM_ = new std::string;
    EVP_PKEY* ec = EVP_EC_gen("P-256");
    der = nullptr;
    len = i2d_PrivateKey(ec, &der);
    *ecKeyPEM_ = pemOf("ECDSA PRIVATE KEY", std::string_view(reinterpret_cast<char*>(der), len));
    OPENSSL_free(der);
    EVP_PKEY_free(ec);
  }
  static void TearDownTestSuite() {
    delete keyPEM_;
    delete certPEM_;
    delete ecKeyPEM_;
  }

 public:
  static std::string* keyPEM_;
  static std::string* certPEM_;
  static std::string* ecKeyPEM_;
};
std::string* CertReadTest::keyPEM_ = nullptr;
std::string* CertReadTest::certPEM_ = nullptr;
std::string* CertReadTest::ecKeyPEM_ = nullptr;

TEST_P(CertReadTest, DecodesFirstBlock) {
  const ReadCase& c = GetParam();
  std::string bytes = c.bytes();
  auto key = readPrivateKey(bytes);
  if (c.keyError.empty()) {
    EXPECT_TRUE(key.has_value()) << key.error();
  } else {
    ASSERT_FALSE(key.has_value());
    if (c.keyError == "*") {
      EXPECT_NE(key.error(), "no PEM found");
      EXPECT_THAT(key.error(), ::testing::Not(HasSubstr("incorrect PEM type")));
    } else {
      EXPECT_EQ(key.error(), c.keyError);
    }
  }
  auto cert = readCert(bytes);
  if (c.certError.empty()) {
    EXPECT_TRUE(cert.has_value()) << cert.error();
  } else {
    ASSERT_FALSE(cert.has_value());
    if (c.certError == "*") {
      EXPECT_NE(cert.error(), "no PEM found");
      EXPECT_THAT(cert.error(), ::testing::Not(HasSubstr("incorrect PEM type")));
    } else {
      EXPECT_EQ(cert.error(), c.certError);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    CertCases, CertReadTest,
    ::testing::Values(ReadCase{"Empty", [] { return std::string(); }, "no PEM found",
                               "no PEM found"},
                      ReadCase{"Text", [] { return std::string("hello\nworld\n"); }, "no PEM found",
                               "no PEM found"},
                      ReadCase{"UnfinishedBlock",
                               [] { return std::string("-----BEGIN CERTIFICATE-----\nAAAA\n"); },
                               "no PEM found", "no PEM found"},
                      ReadCase{"RSAKey", [] { return *CertReadTest::keyPEM_; }, "",
                               "incorrect PEM type RSA PRIVATE KEY"},
                      ReadCase{"Certificate", [] { return *CertReadTest::certPEM_; },
                               "incorrect PEM type CERTIFICATE", ""},
                      ReadCase{"TextBeforeAndAfter",
                               [] { return "comment\n" + *CertReadTest::certPEM_ + "trailing\n"; },
                               "incorrect PEM type CERTIFICATE", ""},
                      ReadCase{"OnlyFirstBlockCounts",
                               [] { return *CertReadTest::certPEM_ + *CertReadTest::keyPEM_; },
                               "incorrect PEM type CERTIFICATE", ""},
                      ReadCase{"OnlyFirstBlockCountsForKeys",
                               [] { return *CertReadTest::keyPEM_ + *CertReadTest::certPEM_; }, "",
                               "incorrect PEM type RSA PRIVATE KEY"},
                      ReadCase{"LowerCaseType", [] { return pemOf("certificate", "x"); },
                               "incorrect PEM type certificate", "incorrect PEM type certificate"},
                      ReadCase{"GarbledBodies", [] { return pemOf("CERTIFICATE", "garbage"); },
                               "incorrect PEM type CERTIFICATE", "*"},
                      ReadCase{"GarbledKeyBody", [] { return pemOf("RSA PRIVATE KEY", "garbage"); },
                               "*", "incorrect PEM type RSA PRIVATE KEY"},
                      // The type passes, the body is no PKCS #1 RSA key: elliptic-curve roots are
                      // not supported.
                      ReadCase{"ECDSAKey", [] { return *CertReadTest::ecKeyPEM_; }, "*",
                               "incorrect PEM type ECDSA PRIVATE KEY"},
                      ReadCase{"PublicKeyDERAsPrivate",
                               [] {
                                 auto key = readPrivateKey(*CertReadTest::keyPEM_);
                                 unsigned char* der = nullptr;
                                 int len = i2d_PublicKey(key->get(), &der);
                                 std::string out =
                                     pemOf("RSA PRIVATE KEY",
                                           std::string_view(reinterpret_cast<char*>(der), len));
                                 OPENSSL_free(der);
                                 return out;
                               },
                               "*", "incorrect PEM type RSA PRIVATE KEY"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- parseIPs ----

struct ParseIPsCase {
  std::vector<std::string> texts;
  std::vector<std::string> bytes;  // expected raw addresses
  std::string error;
};

class CertParseIPsTest : public ::testing::TestWithParam<ParseIPsCase> {};

TEST_P(CertParseIPsTest, Parses) {
  const ParseIPsCase& c = GetParam();
  auto ips = parseIPs(c.texts);
  if (!c.error.empty()) {
    ASSERT_FALSE(ips.has_value());
    EXPECT_EQ(ips.error(), c.error);
    return;
  }
  ASSERT_TRUE(ips.has_value()) << ips.error();
  std::vector<std::string> got;
  for (const IPAddress& ip : *ips) got.emplace_back(ip.begin(), ip.end());
  EXPECT_EQ(got, c.bytes);
}

const std::string kLoop4("\x7f\x00\x00\x01", 4);
const std::string kLoop6(std::string(15, '\0') + "\x01");

INSTANTIATE_TEST_SUITE_P(
    CertCases, CertParseIPsTest,
    ::testing::Values(
        ParseIPsCase{{}, {}, ""}, ParseIPsCase{{"127.0.0.1"}, {kLoop4}, ""},
        ParseIPsCase{{"::1"}, {kLoop6}, ""},
        ParseIPsCase{{"::1", "127.0.0.1"}, {kLoop6, kLoop4}, ""},
        ParseIPsCase{{"::ffff:10.1.2.3"},
                     {std::string(10, '\0') + std::string("\xff\xff\x0a\x01\x02\x03", 6)},
                     ""},
        ParseIPsCase{{"2001:DB8::A"},
                     {std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x0a"},
                     ""},
        ParseIPsCase{{"300.1.1.1"}, {}, "invalid IP address 300.1.1.1"},
        ParseIPsCase{{"127.0.0.1", "1.2.3", "x"}, {}, "invalid IP address 1.2.3"},
        ParseIPsCase{{"localhost"}, {}, "invalid IP address localhost"},
        ParseIPsCase{{""}, {}, "invalid IP address "},
        ParseIPsCase{{" 127.0.0.1"}, {}, "invalid IP address  127.0.0.1"},
        ParseIPsCase{{"fe80::1%eth0"}, {}, "invalid IP address fe80::1%eth0"},
        ParseIPsCase{{std::string("127.0.0.1\0x", 11)},
                     {},
                     "invalid IP address " + std::string("127.0.0.1\0x", 11)}));

// ---- publicKeysEqual, calculateSKID ----

class CertKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = makeKey({}).value().release();
    b_ = makeKey({}).value().release();
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(a_);
    EVP_PKEY_free(b_);
  }
  static EVP_PKEY* a_;
  static EVP_PKEY* b_;
};
EVP_PKEY* CertKeysTest::a_ = nullptr;
EVP_PKEY* CertKeysTest::b_ = nullptr;

TEST_F(CertKeysTest, PublicKeysEqual) {
  // The public half alone, as a certificate holds it.
  std::string pem = publicKeyPEM(a_);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  PKeyPtr publicA(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ASSERT_NE(publicA, nullptr);

  struct {
    const EVP_PKEY* x;
    const EVP_PKEY* y;
    bool equal;
  } cases[] = {{a_, a_, true},
               {a_, publicA.get(), true},
               {publicA.get(), a_, true},
               {a_, b_, false},
               {b_, publicA.get(), false}};
  for (const auto& c : cases) {
    auto r = publicKeysEqual(c.x, c.y);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.equal);
  }
  EXPECT_FALSE(publicKeysEqual(a_, nullptr).has_value());
  EXPECT_FALSE(publicKeysEqual(nullptr, a_).has_value());
}

TEST_F(CertKeysTest, SKIDIsSHA1OfPublicKeyBits) {
  for (EVP_PKEY* key : {a_, b_}) {
    // OpenSSL's own digest of a certificate's subjectPublicKey bits.
    X509* cert = X509_new();
    X509_set_pubkey(cert, key);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(X509_pubkey_digest(cert, EVP_sha1(), md, &len), 1);
    X509_free(cert);
    EXPECT_EQ(skidOf(key), std::string(reinterpret_cast<char*>(md), len));
  }
  EXPECT_NE(skidOf(a_), skidOf(b_));
  EXPECT_FALSE(calculateSKID(nullptr).has_value());
}

// ---- sign ----

class CertSignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    auto ca = getIssuer(dir_->path() / "k.pem", dir_->path() / "c.pem", kNames);
    ASSERT_TRUE(ca.has_value()) << ca.error();
    ca_ = new issuer(std::move(*ca));
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete dir_;
  }

  // Verifies `cert` against the root alone, for TLS servers, optionally with a host name.
  static int verify(X509* cert, const char* host) {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca_->cert.get());
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, cert, nullptr);
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
    if (host) X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx), host, 0);
    int ok = X509_verify_cert(ctx);
    int err = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return err;
  }

  struct SANs {
    std::vector<std::string> dns;
    std::vector<std::string> ips;  // raw bytes
  };
  static SANs sansOf(X509* cert) {
    SANs out;
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
      GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
      if (n->type == GEN_DNS) out.dns.push_back(octets(n->d.dNSName));
      if (n->type == GEN_IPADD) out.ips.push_back(octets(n->d.iPAddress));
    }
    GENERAL_NAMES_free(names);
    return out;
  }

  static TempDir* dir_;
  static issuer* ca_;
};
TempDir* CertSignTest::dir_ = nullptr;
issuer* CertSignTest::ca_ = nullptr;

TEST_F(CertSignTest, Refusals) {
  struct {
    std::vector<std::string> dns, ips;
    std::string error;
  } cases[] = {
      {{}, {}, "must specify at least one domain name or IP address"},
      {{}, {"300.1.1.1"}, "invalid IP address 300.1.1.1"},
      {{"localhost"}, {"127.0.0.1", "300.1.1.1"}, "invalid IP address 300.1.1.1"},
      {{"b\xc3\xa4r.example"}, {}, "DNS name b\xc3\xa4r.example cannot be encoded as an IA5String"},
  };
  for (const auto& c : cases) {
    auto r = sign(*ca_, c.dns, c.ips);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(CertSignTest, LocalhostCertificate) {
  const std::vector<std::string> dns{"localhost"};
  std::time_t before = std::time(nullptr);
  auto r = sign(*ca_, dns, {});
  std::time_t after = std::time(nullptr);
  ASSERT_TRUE(r.has_value()) << r.error();
  X509* cert = r->cert.get();

  expectFreshRSAKey(r->key.get());
  auto same = publicKeysEqual(r->key.get(), X509_get0_pubkey(cert));
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(*same);
  auto rootKey = publicKeysEqual(r->key.get(), ca_->key.get());
  EXPECT_FALSE(rootKey.value());

  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
  EXPECT_EQ(nameOrder(X509_get_subject_name(cert)), std::vector<int>{NID_commonName});
  EXPECT_EQ(nameEntry(X509_get_subject_name(cert), NID_commonName), "localhost");
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(ca_->cert.get())), 0);
  EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_verify(cert, ca_->key.get()), 1);

  std::time_t notBefore = timeOf(X509_get0_notBefore(cert));
  EXPECT_GE(notBefore, before);
  EXPECT_LE(notBefore, after);
  EXPECT_EQ(timeOf(X509_get0_notAfter(cert)), detail::addDate(notBefore, 2, 30));

  SANs sans = sansOf(cert);
  EXPECT_EQ(sans.dns, std::vector<std::string>{"localhost"});
  EXPECT_TRUE(sans.ips.empty());
  EXPECT_EQ(criticality(cert, NID_subject_alt_name), 0);

  EXPECT_EQ(X509_get_key_usage(cert),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_EQ(criticality(cert, NID_key_usage), 1);
  EXPECT_EQ(X509_get_extended_key_usage(cert),
            static_cast<uint32_t>(XKU_SSL_SERVER | XKU_SSL_CLIENT));
  EXPECT_EQ(X509_check_ca(cert), 0);
  EXPECT_EQ(criticality(cert, NID_basic_constraints), 1);
  EXPECT_EQ(extensionDER(cert, NID_basic_constraints), std::string("\x30\x00", 2))
      << "CA FALSE is the default: DER leaves it out";
  EXPECT_EQ(X509_get_pathlen(cert), -1);
  EXPECT_EQ(criticality(cert, NID_subject_key_identifier), -1);
  EXPECT_EQ(octets(X509_get0_authority_key_id(cert)),
            octets(X509_get0_subject_key_id(ca_->cert.get())));

  EXPECT_EQ(verify(cert, "localhost"), X509_V_OK);
  EXPECT_EQ(verify(cert, "example.com"), X509_V_ERR_HOSTNAME_MISMATCH);
}

// Whoever holds the root's key cannot make a certificate for another site that verifies:
// the name constraints refuse every name outside the loopback ones.
TEST_F(CertSignTest, TheRootVouchesForLoopbackNamesOnly) {
  struct Case {
    std::vector<std::string> dns, ips;
    int want;
  } cases[] = {
      {{"localhost"}, {"127.0.0.1", "::1"}, X509_V_OK},
      {{"www.example.com"}, {}, X509_V_ERR_PERMITTED_VIOLATION},
      {{"localhost", "bank.example"}, {}, X509_V_ERR_PERMITTED_VIOLATION},
      {{}, {"10.0.0.1"}, X509_V_ERR_PERMITTED_VIOLATION},
      {{}, {"127.0.0.2"}, X509_V_ERR_PERMITTED_VIOLATION},
      {{}, {"::2"}, X509_V_ERR_PERMITTED_VIOLATION},
  };
  for (const auto& c : cases) {
    auto r = sign(*ca_, c.dns, c.ips);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(verify(r->cert.get(), nullptr), c.want)
        << (c.dns.empty() ? c.ips.front() : c.dns.back());
  }
}

TEST_F(CertSignTest, LoopbackAddresses) {
  const std::vector<std::string> dns{"localhost"}, ips{"127.0.0.1", "::1"};
  auto r = sign(*ca_, dns, ips);
  ASSERT_TRUE(r.has_value()) << r.error();
  X509* cert = r->cert.get();
  EXPECT_EQ(nameEntry(X509_get_subject_name(cert), NID_commonName), "localhost");
  SANs sans = sansOf(cert);
  EXPECT_EQ(sans.dns, (std::vector<std::string>{"localhost"}));
  EXPECT_EQ(sans.ips, (std::vector<std::string>{kLoop4, kLoop6}));
  EXPECT_EQ(verify(cert, nullptr), X509_V_OK);
}

TEST_F(CertSignTest, NamesKeepTheirOrderAndSerialsDiffer) {
  const std::vector<std::string> dns{"b.example", "a.example"};
  const std::vector<std::string> ips{"::1", "10.0.0.1"};
  auto first = sign(*ca_, dns, ips);
  auto second = sign(*ca_, dns, ips);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(nameEntry(X509_get_subject_name(first->cert.get()), NID_commonName), "b.example");
  SANs sans = sansOf(first->cert.get());
  EXPECT_EQ(sans.dns, dns);
  EXPECT_EQ(sans.ips, (std::vector<std::string>{kLoop6, std::string("\x0a\x00\x00\x01", 4)}));
  EXPECT_NE(serialHex(first->cert.get()), serialHex(second->cert.get()));
  EXPECT_FALSE(publicKeysEqual(first->key.get(), second->key.get()).value());
  EXPECT_EQ(first->DER().size(), static_cast<size_t>(i2d_X509(first->cert.get(), nullptr)));
}

// ---- calendar arithmetic and serials ----

std::time_t utc(int y, int mon, int d, int h = 0, int min = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = min;
  tm.tm_sec = s;
  return timegm(&tm);
}

TEST(CertDetailTest, AddDate) {
  struct {
    std::time_t from;
    int years, days;
    std::time_t want;
  } cases[] = {
      {utc(2026, 12, 16, 6, 30, 5), 100, 0, utc(2126, 12, 16, 6, 30, 5)},
      {utc(2028, 2, 29), 100, 0, utc(2128, 2, 29)},
      {utc(2024, 2, 29, 23, 59, 59), 1, 0, utc(2025, 3, 1, 23, 59, 59)},
      {utc(2026, 12, 16, 6, 30, 5), 2, 30, utc(2029, 1, 15, 6, 30, 5)},
      {utc(2024, 2, 29), 2, 30, utc(2026, 3, 31)},
      {utc(2027, 2, 28), 2, 30, utc(2029, 3, 30)},
      {utc(2025, 12, 31), 0, 30, utc(2026, 1, 30)},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::addDate(c.from, c.years, c.days), c.want);
}

TEST(CertDetailTest, MinimalBytes) {
  struct {
    std::uint64_t serial;
    std::string bytes;
  } cases[] = {
      {0, ""},
      {0xff, "\xff"},
      {0x10000, std::string("\x01\x00\x00", 3)},
      {0x0123456789abcdefULL, "\x01\x23\x45\x67\x89\xab\xcd\xef"},
      {0x7ffffffffffffffeULL, "\x7f\xff\xff\xff\xff\xff\xff\xfe"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::minimalBytes(c.serial), c.bytes);
}

TEST(CertDetailTest, RandomSerialsStayBelowLargestSigned64BitValue) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t s = detail::randomSerial();
    EXPECT_LT(s, 0x7fffffffffffffffULL);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(CertDetailTest, RootNamesFromSettings) {
  // The organisation is the host of the maker's web address.
  struct {
    const char* webDomain;
    const char* organization;
  } cases[] = {{"https://tessarine.example.com", "tessarine.example.com"},
               {"https://tessarine.example.com/", "tessarine.example.com"},
               {"tessarine.example.com", "tessarine.example.com"}};
  for (const auto& c : cases) {
    core::Settings settings;
    settings.WebDomain = c.webDomain;
    settings.AppName = "Tessarine Desktop";
    RootNames names = RootNamesFrom(settings);
    EXPECT_EQ(names.Organization, c.organization);
    EXPECT_EQ(names.AppName, "Tessarine Desktop");
  }
}

}  // namespace
}  // namespace tessarine::tls
