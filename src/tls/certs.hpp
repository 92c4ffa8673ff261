// The local certificate authority: an RSA root key and a self-signed root certificate kept as
// two PEM files in the configuration folder, and the server certificates it issues for the
// HTTPS listener. Nothing here logs; every failure is returned as its error text.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::core {
struct Settings;
}

namespace tessarine::tls {

// Owners of OpenSSL objects.
struct PKeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Deleter {
  void operator()(X509* p) const { X509_free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// The authority held in memory. Invariant (checked by getIssuer): the public key of `cert`
// equals the public half of `key`.
struct issuer {
  PKeyPtr key;   // the root RSA private key
  X509Ptr cert;  // the root certificate
};

// A server certificate issued by the authority, with its private key (never written to disk).
struct ServerCert {
  PKeyPtr key;
  X509Ptr cert;

  // The DER encoding of `cert`; empty when there is none or it cannot be encoded.
  std::string DER() const;
};

// The names written into a new root certificate.
struct RootNames {
  std::string Organization;  // O: the maker's web domain
  std::string AppName;       // fills the CN "%s Root CA %s"
};

// Organization: the host part of settings.WebDomain ("https://tessarine.example.com" gives
// "tessarine.example.com"); AppName: settings.AppName.
RootNames RootNamesFrom(const core::Settings& settings);

// File names of the CA store, inside the folder "keys" of the configuration folder.
inline constexpr std::string_view kRootKeyFile = "root-ca-key.pem";
inline constexpr std::string_view kRootCertFile = "root-ca-cert.pem";

// An IP address in network byte order: 4 bytes for IPv4, 16 for IPv6.
using IPAddress = std::vector<unsigned char>;

// The validity of a new root, in calendar years.
inline constexpr int kRootValidityYears = 10;

// Loads the authority from the two files, creating both first (makeIssuer) when both are
// missing. A loaded root that is not isLoopbackOnlyRoot is retired (retireRoot) and a new
// pair made in its place; `replaced`, when given, is then set to true. Errors: "%s (but %s
// exists)" when exactly one file cannot be read, "reading private key from %s: %s", "reading
// CA certificate from %s: %s", "comparing public keys: %s", "public key in CA certificate %s
// doesn't match private key in %s", retireRoot's or makeIssuer's error. The loaded root's CA
// flag and self-signature are not examined.
std::expected<issuer, std::string> getIssuer(const std::filesystem::path& keyPath,
                         const std::filesystem::path& certPath, const RootNames& names,
                         bool* replaced = nullptr);

// True for a root this system makes now: it carries name constraints and is valid for at
// most kRootValidityYears.
bool isLoopbackOnlyRoot(const X509* cert);

// Takes an old root out of use: its certificate is renamed to "<certPath>.replaced" (an
// earlier one of that name is dropped) and its key file removed.
std::expected<void, std::string> retireRoot(const std::filesystem::path& keyPath, const std::filesystem::path& certPath);

// Issues a server certificate for the given DNS names and IP address texts (both may be
// empty, not both), signed by `ca`, with a fresh key. CN: the first DNS name, else the first
// IP text as given. Errors: "must specify at least one domain name or IP address", parseIPs'
// error, "DNS name %s cannot be encoded as an IA5String" for a name that is not ASCII, or the
// signing or parsing error as OpenSSL reports it. Thread-safe (`ca` is only read).
std::expected<ServerCert, std::string> sign(const issuer& ca, std::span<const std::string> dnsNames,
                        std::span<const std::string> ipTexts);

// Creates the key file, then the root certificate file; returns the first error. A failure in
// the second step leaves the key file in place.
std::expected<void, std::string> makeIssuer(const std::filesystem::path& keyPath, const std::filesystem::path& certPath,
                        const RootNames& names);

// A fresh RSA-2048 key (two primes, e = 65537). When `path` is not empty it is also written
// there as one "RSA PRIVATE KEY" PEM block (PKCS #1), in a file created new-only with
// permission 0600; an existing file is an error and is left untouched.
std::expected<PKeyPtr, std::string> makeKey(const std::filesystem::path& path);

// Builds the self-signed root certificate for `key` (valid kRootValidityYears calendar years
// from now, CA with path length 0, name constraints permitting DNS "localhost", IP
// 127.0.0.1/32 and ::1/128 only), writes it to `certPath` as one "CERTIFICATE" PEM block in a file
// created new-only with permission 0600, and returns the certificate parsed back from the
// DER written.
std::expected<X509Ptr, std::string> makeRootCert(EVP_PKEY* key, const std::filesystem::path& certPath,
                             const RootNames& names);

// Decodes the first PEM block of a key file: type "RSA PRIVATE KEY" (or "ECDSA PRIVATE KEY",
// which passes the type check but then fails as a PKCS #1 RSA body). Errors: "no PEM found",
// "incorrect PEM type %s", or the PKCS #1 parser's error.
std::expected<PKeyPtr, std::string> readPrivateKey(std::string_view bytes);

// Decodes the first PEM block of a certificate file: type exactly "CERTIFICATE", body DER.
// Errors: "no PEM found", "incorrect PEM type %s", or the X.509 parser's error.
std::expected<X509Ptr, std::string> readCert(std::string_view bytes);

// Parses each text as an IPv4 or IPv6 address, keeping the order. The first text that does
// not parse fails the call with "invalid IP address %s".
std::expected<std::vector<IPAddress>, std::string> parseIPs(std::span<const std::string> texts);

// True exactly when the DER SubjectPublicKeyInfo encodings of the two keys are equal.
std::expected<bool, std::string> publicKeysEqual(const EVP_PKEY* a, const EVP_PKEY* b);

// SHA-1 of the subjectPublicKey bits of the key's SubjectPublicKeyInfo (RFC 5280 section
// 4.2.1.2, method 1).
std::expected<std::array<unsigned char, 20>, std::string> calculateSKID(const EVP_PKEY* publicKey);

namespace detail {

// `t` moved by whole calendar years and days in UTC, normalised as the C library does
// (29 February plus one year is 1 March).
std::time_t addDate(std::time_t t, int years, int days);

// A certificate serial: uniform in 0 .. 2^63 - 2 from the cryptographic random source.
std::uint64_t randomSerial();

// The serial's minimal big-endian encoding (no leading zero bytes; empty for 0).
std::string minimalBytes(std::uint64_t serial);

}  // namespace detail

}  // namespace tessarine::tls
