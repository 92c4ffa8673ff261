// The local certificate authority on OpenSSL 3: RSA keys, the self-signed root, server
// certificates, and the PEM files of the CA store.
#include "tls/certs.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/settings.hpp"
#include "core/util.hpp"

namespace tessarine::tls {
namespace {

// Turns an OpenSSL free function into a deleter type. The function is a template argument, so the
// deleter holds no data, and any result of the free function (BIO_free returns an int) is dropped.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
// A unique_ptr that releases through `Free`. unique_ptr skips the deleter for a null pointer, so a
// failed OpenSSL allocation can be wrapped first and tested afterwards.
template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

using BioPtr = Owned<BIO, BIO_free>;
using PKeyCtxPtr = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using DecoderCtxPtr = Owned<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>;
using NamePtr = Owned<X509_NAME, X509_NAME_free>;
using BitStringPtr = Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using OctetStringPtr = Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using ExtKeyUsagePtr = Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;
using BasicConstraintsPtr = Owned<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;
using AuthorityKeyIdPtr = Owned<AUTHORITY_KEYID, AUTHORITY_KEYID_free>;
using GeneralNamesPtr = Owned<GENERAL_NAMES, GENERAL_NAMES_free>;
using GeneralNamePtr = Owned<GENERAL_NAME, GENERAL_NAME_free>;
using PubKeyPtr = Owned<X509_PUBKEY, X509_PUBKEY_free>;
// OPENSSL_free is a macro and cannot be a template argument, hence this real function. It frees
// buffers that OpenSSL allocates for its caller, such as the output of the i2d calls and of
// PEM_read_bio.
void freeOpenSSL(void* p) { OPENSSL_free(p); }
using OpenSSLBytes = Owned<unsigned char, freeOpenSSL>;
using OpenSSLChars = Owned<char, freeOpenSSL>;

constexpr int kKeyBits = 2048;
constexpr unsigned kPublicExponent = 65537;
constexpr std::uint64_t kSerialLimit = 0x7fffffffffffffffULL;  // serials stay below it

// `what` followed by the reasons OpenSSL queued for the failure; empties the error queue.
std::string opensslError(std::string_view what) {
  std::string reasons;
  const char* data = nullptr;
  int flags = 0;
  // Takes entries off this thread's queue, oldest first, until the code is 0. The queue outlives a
  // call, so several functions below clear it before they start; otherwise old reasons would
  // appear in a new error text.
  while (unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
    const char* reason = ERR_reason_error_string(code);
    std::string one = reason ? reason : fmt::format("error {:#x}", code);
    // The extra data is text only when ERR_TXT_STRING is set, so the flag is tested before the
    // pointer is read as a string.
    if ((flags & ERR_TXT_STRING) && data && *data) one += fmt::format(" ({})", data);
    // One failure often queues the same reason at several levels. A reason already contained in
    // the text is left out, so two entries "bad tag" and "bad tag" give "bad tag" once.
    if (reasons.find(one) != std::string::npos) continue;
    reasons += reasons.empty() ? one : ", " + one;
  }
  if (reasons.empty()) return std::string(what);
  return fmt::format("{}: {}", what, reasons);
}

std::string errnoText(int err) { return std::generic_category().message(err); }

// The whole contents of a file, or the errno and text of the failure.
struct FileBytes {
  std::string bytes;
  int err = 0;        // errno of the failure, 0 on success
  std::string error;  // "open <path>: <reason>" or "read <path>: <reason>"
};

// Failure is reported through `err` as well as `error`, because getIssuer must tell a missing file
// (ENOENT) from one that exists but cannot be read.
FileBytes readWholeFile(const std::filesystem::path& path) {
  FileBytes r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved before anything else runs, since building the message may change it.
    r.err = errno;
    r.error = fmt::format("open {}: {}", path.string(), errnoText(r.err));
    return r;
  }
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      r.err = errno;
      r.error = fmt::format("read {}: {}", path.string(), errnoText(r.err));
      // Drops what was read so far, so that part of a file cannot be taken for the whole.
      r.bytes.clear();
      break;
    }
    r.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return r;
}

// Creates `path` new-only (an existing file is an error), write-only, permission 0600, and
// writes `data`. The file is closed on every path.
std::expected<void, std::string> writeNewFile(const std::filesystem::path& path, std::string_view data) {
  // O_EXCL makes the open fail with EEXIST when the path is taken, so an existing key or
  // certificate is not overwritten. The mode is given at creation, so there is no moment at which
  // the file has wider permissions.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("open {}: {}", path.string(), errnoText(errno)));
  size_t done = 0;
  while (done < data.size()) {
    // write may accept fewer bytes than asked. `done` counts the accepted ones and the next call
    // goes on from there: with 1700 bytes and a first write of 1000, the second offers the last
    // 700.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is built before the close, which may change errno.
      std::string error = fmt::format("write {}: {}", path.string(), errnoText(errno));
      ::close(fd);
      return std::unexpected(std::move(error));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a delayed write error only at close, so its result decides whether
  // the file counts as written.
  if (::close(fd) != 0) {
    return std::unexpected(fmt::format("close {}: {}", path.string(), errnoText(errno)));
  }
  return {};
}

// One PEM block of `type` with no headers around `der`.
std::expected<std::string, std::string> encodePEM(std::string_view type, std::string_view der) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  std::string typeText(type);
  if (!bio || PEM_write_bio(bio.get(), typeText.c_str(), "",
                            reinterpret_cast<const unsigned char*>(der.data()),
                            static_cast<long>(der.size())) <= 0) {
    return std::unexpected(opensslError("encoding PEM"));
  }
  char* data = nullptr;
  // `data` points into the memory BIO and is not a copy. The string must be made before `bio` goes
  // out of scope.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

struct PEMBlock {
  std::string type;
  std::string body;
};

// The first PEM block in `bytes`; anything after it is ignored. nullopt when there is none.
std::optional<PEMBlock> firstPEMBlock(std::string_view bytes) {
  // Clears old errors first and, on failure, the reasons queued here as well. Finding no block is
  // an ordinary result that callers word themselves, and the "no start line" entry must not leak
  // into a later opensslError.
  ERR_clear_error();
  // BIO_new_mem_buf takes an int length, and a negative one would mean a NUL-terminated string.
  // Larger input is cut at INT_MAX instead of wrapping to a negative number.
  int size = bytes.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes.size());
  BioPtr bio(BIO_new_mem_buf(bytes.data(), size));
  if (!bio) return std::nullopt;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  int ok = PEM_read_bio(bio.get(), &name, &header, &data, &len);
  // The three buffers get owners before `ok` is tested, so they are freed on both paths.
  OpenSSLChars nameOwner(name), headerOwner(header);
  OpenSSLBytes dataOwner(data);
  if (ok != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return PEMBlock{name, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len))};
}

// With a null output pointer i2d_X509 allocates the buffer itself. The bytes are copied into a
// string, and the buffer goes back through OPENSSL_free.
std::expected<std::string, std::string> derOf(X509* cert) {
  unsigned char* out = nullptr;
  int len = i2d_X509(cert, &out);
  if (len <= 0) return std::unexpected(opensslError("encoding certificate"));
  OpenSSLBytes owner(out);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(len));
}

std::expected<X509Ptr, std::string> parseDER(std::string_view der) {
  ERR_clear_error();
  // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a local copy.
  auto p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return std::unexpected(opensslError("parsing certificate"));
  return cert;
}

// The common form in which keys are compared and hashed: publicKeysEqual and calculateSKID both
// start from it. A null key is an error here, which covers a certificate whose public key OpenSSL
// could not decode.
std::expected<std::string, std::string> subjectPublicKeyInfo(const EVP_PKEY* key) {
  if (key == nullptr) return std::unexpected(std::string("encoding public key: no key"));
  unsigned char* out = nullptr;
  int len = i2d_PUBKEY(key, &out);
  if (len <= 0) return std::unexpected(opensslError("encoding public key"));
  OpenSSLBytes owner(out);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(len));
}

// Turns an exception from the random draw into error text, so that makeRootCert and sign report
// this failure in the same way as their others.
std::expected<std::uint64_t, std::string> drawSerial() {
  try {
    return detail::randomSerial();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// ASN1_TIME_set chooses the encoding by date, UTCTime through 2049 and GeneralizedTime from 2050,
// as X.509 requires.
std::expected<void, std::string> setTimes(X509* cert, std::time_t notBefore, std::time_t notAfter) {
  if (!ASN1_TIME_set(X509_getm_notBefore(cert), notBefore) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert), notAfter)) {
    return std::unexpected(opensslError("setting validity"));
  }
  return {};
}

// `value` must point to the OpenSSL structure that belongs to `nid`, since the void pointer hides
// a mismatch from the compiler. The structure is encoded into the certificate, so the caller still
// owns and frees it. X509V3_ADD_DEFAULT makes a second extension of the same kind an error.
std::expected<void, std::string> addExtension(X509* cert, int nid, void* value, bool critical) {
  if (X509_add1_ext_i2d(cert, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) != 1) {
    return std::unexpected(opensslError(fmt::format("adding extension {}", OBJ_nid2sn(nid))));
  }
  return {};
}

// `bits` are the positions of the X.509 KeyUsage bit string: 0 is digitalSignature, 2
// keyEncipherment, 5 keyCertSign. The root asks for 0 and 5, a server certificate for 0 and 2.
// Without bit 5 a verifier refuses the root as a signer.
std::expected<void, std::string> addKeyUsage(X509* cert, std::initializer_list<int> bits) {
  BitStringPtr usage(ASN1_BIT_STRING_new());
  if (!usage) return std::unexpected(opensslError("key usage"));
  for (int bit : bits) {
    if (!ASN1_BIT_STRING_set_bit(usage.get(), bit, 1)) {
      return std::unexpected(opensslError("key usage"));
    }
  }
  return addExtension(cert, NID_key_usage, usage.get(), true);
}

// TLS server and client authentication.
std::expected<void, std::string> addExtKeyUsage(X509* cert) {
  ExtKeyUsagePtr usage(EXTENDED_KEY_USAGE_new());
  // OBJ_nid2obj returns entries of OpenSSL's built-in table. Freeing the stack also calls free on
  // its elements, which does nothing for such static objects, so no copies are needed.
  if (!usage || !sk_ASN1_OBJECT_push(usage.get(), OBJ_nid2obj(NID_server_auth)) ||
      !sk_ASN1_OBJECT_push(usage.get(), OBJ_nid2obj(NID_client_auth))) {
    return std::unexpected(opensslError("extended key usage"));
  }
  return addExtension(cert, NID_ext_key_usage, usage.get(), false);
}

// Critical basic constraints: a CA with path length 0, or not a CA without a path length.
enum class CertKind { kAuthority, kEndEntity };

std::expected<void, std::string> addBasicConstraints(X509* cert, CertKind kind) {
  BasicConstraintsPtr bc(BASIC_CONSTRAINTS_new());
  if (!bc) return std::unexpected(opensslError("basic constraints"));
  if (kind == CertKind::kAuthority) {
    // The byte written for TRUE is this value's: DER allows 0xFF only, and strict parsers
    // (browsers among them) refuse a root that says 0x01.
    bc->ca = 0xFF;
    // Path length 0 means that no further CA may stand below the root, only end-entity
    // certificates. `bc` owns the integer as soon as it is assigned, so the error return below
    // frees it too.
    bc->pathlen = ASN1_INTEGER_new();
    if (!bc->pathlen || !ASN1_INTEGER_set(bc->pathlen, 0)) {
      return std::unexpected(opensslError("basic constraints"));
    }
  } else {
    // `pathlen` stays null and is therefore left out of the encoding; a path length has meaning
    // only for a CA.
    bc->ca = 0;
  }
  return addExtension(cert, NID_basic_constraints, bc.get(), true);
}

std::expected<void, std::string> addSubjectKeyId(X509* cert, std::span<const unsigned char> id) {
  OctetStringPtr value(ASN1_OCTET_STRING_new());
  if (!value || !ASN1_OCTET_STRING_set(value.get(), id.data(), static_cast<int>(id.size()))) {
    return std::unexpected(opensslError("subject key identifier"));
  }
  return addExtension(cert, NID_subject_key_identifier, value.get(), false);
}

std::expected<void, std::string> addAuthorityKeyId(X509* cert, std::span<const unsigned char> id) {
  AuthorityKeyIdPtr akid(AUTHORITY_KEYID_new());
  if (!akid) return std::unexpected(opensslError("authority key identifier"));
  // The key identifier belongs to `akid` from here on. Issuer name and serial, the other optional
  // parts of this extension, stay unset, so a verifier matches by key identifier alone.
  akid->keyid = ASN1_OCTET_STRING_new();
  if (!akid->keyid || !ASN1_OCTET_STRING_set(akid->keyid, id.data(), static_cast<int>(id.size()))) {
    return std::unexpected(opensslError("authority key identifier"));
  }
  return addExtension(cert, NID_authority_key_identifier, akid.get(), false);
}

// Clients match the host they connect to against these entries. DNS names come first and addresses
// after them, in the caller's order; an address entry holds the raw 4 or 16 bytes, not its text.
std::expected<void, std::string> addSubjectAltNames(X509* cert, std::span<const std::string> dnsNames,
                                std::span<const IPAddress> ips) {
  GeneralNamesPtr names(GENERAL_NAMES_new());
  if (!names) return std::unexpected(opensslError("subject alternative names"));
  // Takes ownership of `value` whether it succeeds or fails, so callers must not free it after the
  // call.
  auto push = [&](int type, ASN1_STRING* value) -> bool {
    GeneralNamePtr name(GENERAL_NAME_new());
    if (!name) {
      ASN1_STRING_free(value);
      return false;
    }
    // The set0 call hands `value` over to `name`. If the push below fails, the destructor of
    // `name` frees both.
    GENERAL_NAME_set0_value(name.get(), type, value);
    if (!sk_GENERAL_NAME_push(names.get(), name.get())) return false;
    name.release();  // now owned by `names`
    return true;
  };
  for (const std::string& dns : dnsNames) {
    // An IA5String holds ASCII only.
    for (unsigned char c : dns) {
      if (c >= 0x80) {
        return std::unexpected(fmt::format("DNS name {} cannot be encoded as an IA5String", dns));
      }
    }
    ASN1_IA5STRING* value = ASN1_IA5STRING_new();
    if (!value || !ASN1_STRING_set(value, dns.data(), static_cast<int>(dns.size())) ||
        !push(GEN_DNS, value)) {
      return std::unexpected(opensslError("subject alternative names"));
    }
  }
  for (const IPAddress& ip : ips) {
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    if (!value || !ASN1_OCTET_STRING_set(value, ip.data(), static_cast<int>(ip.size())) ||
        !push(GEN_IPADD, value)) {
      return std::unexpected(opensslError("subject alternative names"));
    }
  }
  return addExtension(cert, NID_subject_alt_name, names.get(), false);
}

// The root may vouch for this machine's loopback names only: permitted subtrees DNS
// "localhost", IP 127.0.0.1/32 and ::1/128 (critical, as RFC 5280 asks of a CA). A
// certificate it signs for any other name fails verification, whoever holds its key.
std::expected<void, std::string> addLoopbackNameConstraints(X509* cert) {
  using ConstraintsPtr = Owned<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free>;
  ConstraintsPtr nc(NAME_CONSTRAINTS_new());
  if (!nc) return std::unexpected(opensslError("name constraints"));
  // The list is optional in the structure and starts out null, so it has to be created before
  // anything can be pushed.
  nc->permittedSubtrees = sk_GENERAL_SUBTREE_new_null();
  if (!nc->permittedSubtrees) return std::unexpected(opensslError("name constraints"));
  // Adds one permitted subtree. Until the push succeeds, the subtree belongs to this function and
  // is freed by hand on each failing path.
  auto permit = [&](int type, std::string_view bytes) -> bool {
    GENERAL_SUBTREE* subtree = GENERAL_SUBTREE_new();
    if (!subtree) return false;
    ASN1_STRING* value = type == GEN_DNS ? ASN1_IA5STRING_new() : ASN1_OCTET_STRING_new();
    if (!value || !ASN1_STRING_set(value, bytes.data(), static_cast<int>(bytes.size()))) {
      ASN1_STRING_free(value);
      GENERAL_SUBTREE_free(subtree);
      return false;
    }
    // From here the subtree owns `value`, so the failure path below frees the subtree alone;
    // freeing both would be a double free.
    GENERAL_NAME_set0_value(subtree->base, type, value);
    if (!sk_GENERAL_SUBTREE_push(nc->permittedSubtrees, subtree)) {
      GENERAL_SUBTREE_free(subtree);
      return false;
    }
    return true;
  };
  static constexpr unsigned char kV4[8] = {127, 0, 0, 1, 255, 255, 255, 255};
  // The same layout for IPv6: bytes 0 to 15 are the address ::1, so only byte 15 is 1, and bytes
  // 16 to 31 are the mask, all 0xFF for /128.
  unsigned char v6[32] = {};
  v6[15] = 1;
  for (int i = 16; i < 32; ++i) v6[i] = 0xFF;
  if (!permit(GEN_DNS, "localhost") ||
      !permit(GEN_IPADD, std::string_view(reinterpret_cast<const char*>(kV4), sizeof kV4)) ||
      !permit(GEN_IPADD, std::string_view(reinterpret_cast<const char*>(v6), sizeof v6))) {
    return std::unexpected(opensslError("name constraints"));
  }
  return addExtension(cert, NID_name_constraints, nc.get(), true);
}

std::expected<void, std::string> addNameEntry(X509_NAME* name, const char* field, std::string_view value) {
  // The -1 and 0 append the value as a new entry of its own, so the order of calls is the order in
  // the name. OpenSSL also applies its length limits per attribute: a CN of more than 64
  // characters fails here.
  if (!X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(value.data()),
                                  static_cast<int>(value.size()), -1, 0)) {
    return std::unexpected(opensslError(fmt::format("setting name attribute {}", field)));
  }
  return {};
}

// A version 3 certificate with serial, subject, issuer, validity and public key set.
std::expected<X509Ptr, std::string> newCertificate(std::uint64_t serial, const X509_NAME* subject,
                               const X509_NAME* issuerName, std::time_t notBefore,
                               std::time_t notAfter, EVP_PKEY* publicKey) {
  X509Ptr cert(X509_new());
  if (!cert || !X509_set_version(cert.get(), X509_VERSION_3) ||
      !ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial) ||
      !X509_set_subject_name(cert.get(), subject) ||
      !X509_set_issuer_name(cert.get(), issuerName) || !X509_set_pubkey(cert.get(), publicKey)) {
    return std::unexpected(opensslError("building certificate"));
  }
  if (auto r = setTimes(cert.get(), notBefore, notAfter); !r) return std::unexpected(r.error());
  return cert;
}

// Signs with SHA-256 (PKCS #1 v1.5 for RSA keys) and returns the certificate parsed back from
// its DER encoding.
std::expected<X509Ptr, std::string> signAndReparse(X509* cert, EVP_PKEY* signer, std::string* derOut) {
  // The signature covers the extensions, so they must all be in place by now; a later change would
  // make it invalid.
  if (X509_sign(cert, signer, EVP_sha256()) <= 0) {
    return std::unexpected(opensslError("signing certificate"));
  }
  auto der = derOf(cert);
  if (!der) return std::unexpected(der.error());
  auto parsed = parseDER(*der);
  // `derOut` is filled only when the bytes also parsed back, so makeRootCert does not write a
  // certificate that cannot be read again. sign passes null because it needs the object only.
  if (parsed && derOut) *derOut = std::move(*der);
  return parsed;
}

}  // namespace

std::string ServerCert::DER() const {
  if (!cert) return {};
  auto der = derOf(cert.get());
  return der ? *der : std::string();
}

RootNames RootNamesFrom(const core::Settings& settings) {
  std::string_view domain = settings.WebDomain;
  if (size_t scheme = domain.find("://"); scheme != std::string_view::npos) {
    domain.remove_prefix(scheme + 3);
  }
  domain = domain.substr(0, domain.find('/'));
  return RootNames{std::string(domain), settings.AppName};
}

namespace detail {

std::time_t addDate(std::time_t t, int years, int days) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The fields may leave their normal range, and timegm carries the excess over. 31 January plus
  // 30 days is day 61 of January, which becomes 2 March in a year of 365 days.
  tm.tm_year += years;
  tm.tm_mday += days;
  return timegm(&tm);
}

std::uint64_t randomSerial() {
  while (true) {
    std::string bytes = core::RandomBytes(8);
    std::uint64_t v = 0;
    // The bytes are read as unsigned char; a signed one of 0x80 or more would sign-extend and set
    // all the higher bits. The first byte drawn ends up as the highest.
    for (unsigned char b : bytes) v = v << 8 | b;
    // Clears the top bit. A serial is a signed DER integer, so this keeps it positive and within 8
    // bytes.
    v &= kSerialLimit;
    // Rejecting the one value at the top keeps the draw uniform over 0 .. 2^63 - 2.
    if (v != kSerialLimit) return v;
  }
}

std::string minimalBytes(std::uint64_t serial) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) {
    auto b = static_cast<char>((serial >> shift) & 0xff);
    // Skips leading zero bytes only; once something is stored, zeros count. 0x010000 gives the
    // three bytes 01 00 00, and 0x1234 gives 12 34.
    if (out.empty() && b == 0) continue;
    out.push_back(b);
  }
  return out;
}

}  // namespace detail

std::expected<PKeyPtr, std::string> makeKey(const std::filesystem::path& path) {
  ERR_clear_error();
  PKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  // keygen_init must come before the parameters, which apply to the operation it starts.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kKeyBits) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), 2) <= 0) {
    return std::unexpected(opensslError("generating RSA key"));
  }
  {
    // The set1 call below copies the exponent, so the BIGNUM can be freed at the end of this
    // block, before the key is generated.
    Owned<BIGNUM, BN_free> e(BN_new());
    if (!e || !BN_set_word(e.get(), kPublicExponent) ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0) {
      return std::unexpected(opensslError("generating RSA key"));
    }
  }
  if (EVP_PKEY_generate(ctx.get(), &raw) <= 0) {
    return std::unexpected(opensslError("generating RSA key"));
  }
  PKeyPtr key(raw);
  // An empty path means a key that lives in memory only. This is how sign gets its server keys.
  if (path.empty()) return key;

  // For an RSA key the type-specific encoding is PKCS #1 RSAPrivateKey.
  unsigned char* der = nullptr;
  int len = i2d_PrivateKey(key.get(), &der);
  if (len <= 0) return std::unexpected(opensslError("encoding private key"));
  OpenSSLBytes derOwner(der);
  auto pem =
      encodePEM("RSA PRIVATE KEY", std::string_view(reinterpret_cast<const char*>(der), len));
  // Both encodings of the private key are overwritten once they have been used. Each wipe stands
  // before the error check that follows it, so it also runs on failure.
  OPENSSL_cleanse(der, static_cast<size_t>(len));
  if (!pem) return std::unexpected(pem.error());
  auto written = writeNewFile(path, *pem);
  OPENSSL_cleanse(pem->data(), pem->size());
  if (!written) return std::unexpected(written.error());
  return key;
}

std::expected<X509Ptr, std::string> makeRootCert(EVP_PKEY* key, const std::filesystem::path& certPath,
                             const RootNames& names) {
  // The CN carries the first three bytes of the serial's minimal encoding; the rare serial
  // below 2^16 is too short for that and is drawn again.
  std::uint64_t serial = 0;
  std::string serialBytes;
  // 65535 encodes as FF FF, two bytes, and is drawn again; 65536 encodes as 01 00 00 and is the
  // smallest serial accepted.
  do {
    auto drawn = drawSerial();
    if (!drawn) return std::unexpected(drawn.error());
    serial = *drawn;
    serialBytes = detail::minimalBytes(serial);
  } while (serialBytes.size() < 3);

  auto skid = calculateSKID(key);
  if (!skid) return std::unexpected(skid.error());

  std::string cn = fmt::format("{} Root CA {}", names.AppName,
                               core::HexEncode(std::string_view(serialBytes).substr(0, 3)));
  NamePtr subject(X509_NAME_new());
  if (!subject) return std::unexpected(opensslError("building name"));
  for (auto [field, value] :
       {std::pair{"O", std::string_view(names.Organization)},
        std::pair{"OU", std::string_view("Tessarine")}, std::pair{"CN", std::string_view(cn)}}) {
    if (auto r = addNameEntry(subject.get(), field, value); !r) return std::unexpected(r.error());
  }

  std::time_t now = std::time(nullptr);
  // The same name serves as subject and issuer, which, together with signing by its own key, makes
  // the certificate self-signed.
  auto cert = newCertificate(serial, subject.get(), subject.get(), now,
                             detail::addDate(now, kRootValidityYears, 0), key);
  if (!cert) return cert;
  X509* c = cert->get();
  // The braces run all six calls, in this order, before the loop looks at a result; the first
  // failure in the list is the one returned. Both key identifiers carry the same value because the
  // root is its own issuer.
  for (auto r :
       {addKeyUsage(c, {0, 5}), addExtKeyUsage(c), addBasicConstraints(c, CertKind::kAuthority),
        addSubjectKeyId(c, *skid), addAuthorityKeyId(c, *skid), addLoopbackNameConstraints(c)}) {
    if (!r) return std::unexpected(r.error());
  }

  std::string der;
  auto parsed = signAndReparse(c, key, &der);
  if (!parsed) return parsed;
  auto pem = encodePEM("CERTIFICATE", der);
  if (!pem) return std::unexpected(pem.error());
  if (auto r = writeNewFile(certPath, *pem); !r) return std::unexpected(r.error());
  return parsed;
}

// The pair held here is dropped on return. getIssuer reads the files back, so a new authority
// passes the same checks as an old one.
std::expected<void, std::string> makeIssuer(const std::filesystem::path& keyPath, const std::filesystem::path& certPath,
                        const RootNames& names) {
  auto key = makeKey(keyPath);
  if (!key) return std::unexpected(key.error());
  auto cert = makeRootCert(key->get(), certPath, names);
  if (!cert) return std::unexpected(cert.error());
  return {};
}

std::expected<issuer, std::string> getIssuer(const std::filesystem::path& keyPath,
                         const std::filesystem::path& certPath, const RootNames& names,
                         bool* replaced) {
  // A pass either returns or changes the files and starts over. The longest course is three
  // passes: retire an old root, create a new pair, load it. A new root carries the constraints and
  // the right validity, so it is not retired again.
  while (true) {
    FileBytes keyFile = readWholeFile(keyPath);
    FileBytes certFile = readWholeFile(certPath);
    // A new pair is made only when both files are missing. A permission error or a single missing
    // file is reported instead, since a new root would lose the trust that clients have placed in
    // the old one.
    if (keyFile.err == ENOENT && certFile.err == ENOENT) {
      if (auto made = makeIssuer(keyPath, certPath, names); !made) {
        return std::unexpected(made.error());
      }
      continue;  // load what was just written
    }
    if (keyFile.err != 0) {
      return std::unexpected(fmt::format("{} (but {} exists)", keyFile.error, certPath.string()));
    }
    if (certFile.err != 0) {
      return std::unexpected(fmt::format("{} (but {} exists)", certFile.error, keyPath.string()));
    }
    auto key = readPrivateKey(keyFile.bytes);
    OPENSSL_cleanse(keyFile.bytes.data(), keyFile.bytes.size());
    if (!key) {
      return std::unexpected(
          fmt::format("reading private key from {}: {}", keyPath.string(), key.error()));
    }
    auto cert = readCert(certFile.bytes);
    if (!cert) {
      return std::unexpected(
          fmt::format("reading CA certificate from {}: {}", certPath.string(), cert.error()));
    }
    // A certificate from another key would load without complaint, but server certificates signed
    // with this key would then fail verification against it. The check upholds the invariant of
    // `issuer`.
    auto equal = publicKeysEqual(key->get(), X509_get0_pubkey(cert->get()));
    if (!equal) return std::unexpected(fmt::format("comparing public keys: {}", equal.error()));
    if (!*equal) {
      return std::unexpected(
          fmt::format("public key in CA certificate {} doesn't match private key in {}",
                      certPath.string(), keyPath.string()));
    }
    // This comes after the match check, so only a pair that was read and belongs together is
    // retired; damaged or mixed files end in an error above and stay where they are.
    if (!isLoopbackOnlyRoot(cert->get())) {
      // A root from before the name constraints could vouch for any site: it is retired
      // (its key removed, its certificate kept aside under another name) and a constrained
      // one made in its place.
      if (auto r = retireRoot(keyPath, certPath); !r) return std::unexpected(r.error());
      // Set once the old root is gone, and left set even if making the new one then fails. It is
      // not set to false anywhere, so the caller must initialise it.
      if (replaced != nullptr) *replaced = true;
      continue;
    }
    return issuer{std::move(*key), std::move(*cert)};
  }
}

bool isLoopbackOnlyRoot(const X509* cert) {
  // The -1 starts the search at the first extension, and a negative result means that there is
  // none of this kind.
  if (X509_get_ext_by_NID(cert, NID_name_constraints, -1) < 0) return false;
  // At most the root's validity (and a day of slack for the calendar's arithmetic).
  int days = 0, seconds = 0;
  if (ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)) != 1) {
    return false;
  }
  // The limit is 10 * 366 + 1 = 3661 days. Ten calendar years have 3652 or 3653, so a root from
  // makeRootCert passes, while one of eleven years, at least 4017 days, does not.
  return days <= kRootValidityYears * 366 + 1;
}

std::expected<void, std::string> retireRoot(const std::filesystem::path& keyPath, const std::filesystem::path& certPath) {
  std::filesystem::path aside = certPath;
  aside += ".replaced";
  std::error_code ec;
  std::filesystem::remove(aside, ec);
  // The certificate is moved before the key is removed, so if the rename fails, both files are
  // still in place and the old pair can be loaded again.
  if (::rename(certPath.c_str(), aside.c_str()) != 0) {
    return std::unexpected(
        fmt::format("rename {}: {}", certPath.string(), errnoText(errno)));
  }
  // A key file that is already gone is the wanted result, so ENOENT does not count as a failure.
  if (::unlink(keyPath.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(fmt::format("remove {}: {}", keyPath.string(), errnoText(errno)));
  }
  return {};
}

std::expected<ServerCert, std::string> sign(const issuer& ca, std::span<const std::string> dnsNames,
                        std::span<const std::string> ipTexts) {
  std::string cn;
  if (!dnsNames.empty()) {
    cn = dnsNames.front();
  } else if (!ipTexts.empty()) {
    cn = ipTexts.front();
  } else {
    return std::unexpected(std::string("must specify at least one domain name or IP address"));
  }
  // `issuer` can be built with null members, and both are dereferenced below.
  if (!ca.key || !ca.cert) return std::unexpected(std::string("signing: no issuer"));
  // The addresses are checked before the key is drawn, so that a bad text costs no key.
  auto ips = parseIPs(ipTexts);
  if (!ips) return std::unexpected(ips.error());
  auto key = makeKey({});
  if (!key) return std::unexpected(key.error());
  auto serial = drawSerial();
  if (!serial) return std::unexpected(serial.error());

  NamePtr subject(X509_NAME_new());
  if (!subject) return std::unexpected(opensslError("building name"));
  if (auto r = addNameEntry(subject.get(), "CN", cn); !r) return std::unexpected(r.error());

  std::time_t now = std::time(nullptr);
  // The issuer name is copied from the root's subject, because verifiers find the signing
  // certificate by that match. The certificate runs for two calendar years and 30 days from now.
  auto cert = newCertificate(*serial, subject.get(), X509_get_subject_name(ca.cert.get()), now,
                             detail::addDate(now, 2, 30), key->get());
  if (!cert) return std::unexpected(cert.error());
  X509* c = cert->get();
  for (auto r :
       {addKeyUsage(c, {0, 2}), addExtKeyUsage(c), addBasicConstraints(c, CertKind::kEndEntity)}) {
    if (!r) return std::unexpected(r.error());
  }
  // The authority key identifier is the root's subject key identifier, when it has one.
  if (const ASN1_OCTET_STRING* rootId = X509_get0_subject_key_id(ca.cert.get())) {
    std::span<const unsigned char> id(ASN1_STRING_get0_data(rootId),
                                      static_cast<size_t>(ASN1_STRING_length(rootId)));
    if (auto r = addAuthorityKeyId(c, id); !r) return std::unexpected(r.error());
  }
  // The addresses parsed above are used here, so the entries hold network-order bytes even though
  // the CN may hold an address as text.
  if (auto r = addSubjectAltNames(c, dnsNames, *ips); !r) return std::unexpected(r.error());

  auto parsed = signAndReparse(c, ca.key.get(), nullptr);
  if (!parsed) return std::unexpected(parsed.error());
  return ServerCert{std::move(*key), std::move(*parsed)};
}

std::expected<std::vector<IPAddress>, std::string> parseIPs(std::span<const std::string> texts) {
  std::vector<IPAddress> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    unsigned char buf[16];
    if (text.find('\0') == std::string::npos && ::inet_pton(AF_INET, text.c_str(), buf) == 1) {
      out.emplace_back(buf, buf + 4);
    } else if (text.find('\0') == std::string::npos &&
               ::inet_pton(AF_INET6, text.c_str(), buf) == 1) {
      out.emplace_back(buf, buf + 16);
    } else {
      return std::unexpected(fmt::format("invalid IP address {}", text));
    }
  }
  return out;
}

std::expected<PKeyPtr, std::string> readPrivateKey(std::string_view bytes) {
  auto block = firstPEMBlock(bytes);
  if (!block) return std::unexpected(std::string("no PEM found"));
  if (block->type != "RSA PRIVATE KEY" && block->type != "ECDSA PRIVATE KEY") {
    return std::unexpected(fmt::format("incorrect PEM type {}", block->type));
  }
  ERR_clear_error();
  EVP_PKEY* raw = nullptr;
  // PKCS #1 RSAPrivateKey only ("type-specific" structure, RSA keys, private part required).
  DecoderCtxPtr ctx(OSSL_DECODER_CTX_new_for_pkey(
      &raw, "DER", "type-specific", "RSA", OSSL_KEYMGMT_SELECT_PRIVATE_KEY, nullptr, nullptr));
  auto data = reinterpret_cast<const unsigned char*>(block->body.data());
  size_t len = block->body.size();
  bool ok = ctx && OSSL_DECODER_from_data(ctx.get(), &data, &len) == 1 && raw != nullptr;
  // Wipes the decoded key bytes before the result is looked at, so that both outcomes are covered.
  OPENSSL_cleanse(block->body.data(), block->body.size());
  // Takes over whatever the decoder produced before `ok` is tested, so that a key left by a failed
  // decode is freed.
  PKeyPtr key(raw);
  if (!ok) return std::unexpected(opensslError("parsing PKCS #1 RSA private key"));
  return key;
}

std::expected<X509Ptr, std::string> readCert(std::string_view bytes) {
  auto block = firstPEMBlock(bytes);
  if (!block) return std::unexpected(std::string("no PEM found"));
  if (block->type != "CERTIFICATE") {
    return std::unexpected(fmt::format("incorrect PEM type {}", block->type));
  }
  return parseDER(block->body);
}

// Comparing the encodings covers the algorithm and its parameters as well as the key numbers. A
// key that is null or cannot be encoded gives an error, not false, so callers can tell "different"
// from "could not compare".
std::expected<bool, std::string> publicKeysEqual(const EVP_PKEY* a, const EVP_PKEY* b) {
  auto da = subjectPublicKeyInfo(a);
  if (!da) return std::unexpected(da.error());
  auto db = subjectPublicKeyInfo(b);
  if (!db) return std::unexpected(db.error());
  return *da == *db;
}

std::expected<std::array<unsigned char, 20>, std::string> calculateSKID(const EVP_PKEY* publicKey) {
  auto spki = subjectPublicKeyInfo(publicKey);
  if (!spki) return std::unexpected(spki.error());
  auto p = reinterpret_cast<const unsigned char*>(spki->data());
  // The encoding is parsed again to reach the bits of the key inside it, without the algorithm
  // identifier and the bit string's own header. `bits` points into `decoded`, which must live
  // until the digest is done.
  PubKeyPtr decoded(d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(spki->size())));
  const unsigned char* bits = nullptr;
  int bitsLen = 0;
  if (!decoded || !X509_PUBKEY_get0_param(nullptr, &bits, &bitsLen, nullptr, decoded.get())) {
    return std::unexpected(opensslError("decoding public key"));
  }
  std::array<unsigned char, 20> out{};
  unsigned int outLen = 0;
  // SHA-1 gives 20 bytes, the size of the array. The length check keeps a result of another size
  // from being returned as an identifier.
  if (!EVP_Digest(bits, static_cast<size_t>(bitsLen), out.data(), &outLen, EVP_sha1(), nullptr) ||
      outLen != out.size()) {
    return std::unexpected(opensslError("hashing public key"));
  }
  return out;
}

}  // namespace tessarine::tls
