// The server side of the local TLS: prepares the CA store at launch, issues the server
// certificate for "localhost", and builds the OpenSSL server context the HTTPS listener uses.
#pragma once

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>

#include "tls/certs.hpp"

namespace tessarine::core {
struct Settings;
}

namespace tessarine::tls {

struct SSLCtxDeleter {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
using SSLCtxPtr = std::unique_ptr<SSL_CTX, SSLCtxDeleter>;

// What one launch serves with: a fresh server certificate and key, and where the root
// certificate file is (for the root certificate window: store it in Settings::RootCertPath).
struct TLSCertificate {
  ServerCert Server;
  std::filesystem::path RootCertPath;
};

// The CA store is the folder "keys" of settings.ConfigDir, created (with missing parents,
// 0700) when absent. Logs "Root certificate at <path>" on the plain logger, loads or creates
// the root (getIssuer; a root made before name constraints is replaced, and a line says so
// and asks the person to trust the new one) and signs a new certificate for DNS name
// "localhost" and the addresses 127.0.0.1 and ::1 with a new key.
// Never returns on failure: an empty ConfigDir, a getIssuer or a sign error writes the error
// text as a fatal line on the plain logger, ending the process with status 1. Call it from
// one thread at a time per configuration folder.
TLSCertificate GenerateTLSCertificate(const core::Settings& settings);

// A new server context for `cert`: TLS 1.2 and later (TLS 1.2 limited to ECDHE key exchange
// with AEAD suites, the server's order preferred; no renegotiation), the certificate chain is exactly
// `cert.cert` (the root and any other certificate are never sent), `cert.key` as the private
// key, no client authentication, and ALPN that selects "http/1.1" only. A client that offers
// ALPN without "http/1.1" (for instance "h2" alone) gets the fatal no_application_protocol
// alert (RFC 7301, section 3.2); a client that offers no ALPN is served without it. Everything
// else is OpenSSL's server default.
// Ownership: the caller owns the returned context (Asio's ssl::context adopts a native
// SSL_CTX*: pass `.release()`). The context holds its own references to the certificate and
// key, so `cert` may be destroyed afterwards. Errors: OpenSSL's text, e.g. when the key does
// not belong to the certificate.
std::expected<SSLCtxPtr, std::string> MakeServerContext(const ServerCert& cert);

}  // namespace tessarine::tls
