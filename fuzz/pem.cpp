// Key and certificate files of the local authority as they are read back at start: the
// first PEM block, its type, then the PKCS #1 or X.509 body. Anything else is an error
// value, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tls/certs.hpp"

namespace tls = tessarine::tls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto key = tls::readPrivateKey(bytes)) (void)tls::calculateSKID(key->get());
  if (auto cert = tls::readCert(bytes)) {
    (void)cert;
  }
  return 0;
}
