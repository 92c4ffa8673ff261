// The launch-time certificate work and the OpenSSL server context of the HTTPS listener.
#include "tls/server_context.hpp"

#include <openssl/err.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/log.hpp"
#include "core/settings.hpp"

namespace tessarine::tls {
namespace {

// The only application protocol offered, in ALPN wire form (length-prefixed).
constexpr unsigned char kALPNProtocols[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// Strongest first: AES-128-GCM leads for its speed with hardware AES.
constexpr const char* kTLS12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

int selectALPN(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in,
               unsigned int inLen, void*) {
  unsigned char* selected = nullptr;
  unsigned char selectedLen = 0;
  if (SSL_select_next_proto(&selected, &selectedLen, kALPNProtocols, sizeof kALPNProtocols, in,
                            inLen) != OPENSSL_NPN_NEGOTIATED) {
    // No common protocol: OpenSSL answers with the no_application_protocol alert.
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = selected;
  *outLen = selectedLen;
  return SSL_TLSEXT_ERR_OK;
}

// Creates `dir` and every missing parent with permission 0700. Failures are not reported:
// a folder that cannot be used surfaces when the store's files are read or written.
void makeDirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    ::mkdir(partial.c_str(), 0700);
  }
}

std::string opensslReasons(std::string_view what) {
  std::string text(what);
  while (unsigned long code = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(code);
    text += ": ";
    text += reason ? reason : "unknown error";
  }
  return text;
}

}  // namespace

TLSCertificate GenerateTLSCertificate(const core::Settings& settings) {
  if (settings.ConfigDir.empty()) log::Fatal("neither $XDG_CONFIG_HOME nor $HOME are defined");
  std::filesystem::path storeDir = settings.ConfigDir / "keys";
  struct stat st {};
  if (::stat(storeDir.c_str(), &st) != 0 && errno == ENOENT) makeDirs(storeDir);

  TLSCertificate out;
  out.RootCertPath = storeDir / kRootCertFile;
  log::Printf("Root certificate at {}", out.RootCertPath.string());
  std::filesystem::path keyPath = storeDir / kRootKeyFile;

  bool replaced = false;
  auto ca = getIssuer(keyPath, out.RootCertPath, RootNamesFrom(settings), &replaced);
  if (!ca) log::Fatal(ca.error());
  if (replaced) {
    log::Printf(
        "The root certificate was replaced by one that vouches for this machine only: trust "
        "the new {} in your browser (Root Certificate in the menu) and remove the old one",
        out.RootCertPath.string());
  }
  const std::string dnsNames[] = {"localhost"};
  const std::string ipTexts[] = {"127.0.0.1", "::1"};
  auto server = sign(*ca, dnsNames, ipTexts);
  if (!server) log::Fatal(server.error());
  out.Server = std::move(*server);
  return out;
}

std::expected<SSLCtxPtr, std::string> MakeServerContext(const ServerCert& cert) {
  ERR_clear_error();
  if (!cert.cert || !cert.key) return std::unexpected(std::string("no server certificate"));
  SSLCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return std::unexpected(opensslReasons("creating TLS context"));
  // The chain sent is the one certificate set here: never completed from a store.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_NO_AUTO_CHAIN);
  // TLS 1.2 only with forward secrecy and AEAD (ECDHE key exchange, GCM or ChaCha20-Poly1305),
  // in the server's order; TLS 1.3's suites are all of that kind and stay as they are.
  SSL_CTX_set_options(ctx.get(), SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx.get(), kTLS12Ciphers) != 1 ||
      SSL_CTX_use_certificate(ctx.get(), cert.cert.get()) != 1 ||
      SSL_CTX_clear_chain_certs(ctx.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), cert.key.get()) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    return std::unexpected(opensslReasons("setting up TLS context"));
  }
  SSL_CTX_set_alpn_select_cb(ctx.get(), selectALPN, nullptr);
  return ctx;
}

}  // namespace tessarine::tls
