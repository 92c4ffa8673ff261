// The session cookie as a client may send it. The first byte picks the case:
//  even: the rest is the cookie's value as received (hex, nonce, sealed text);
//  odd:  the rest is sealed under the installation key first, so that what the opened
//        cookie holds (the user as JSON) is what varies; it must open to the same bytes.
// Reading a cookie either yields a user or refuses with the two documented errors.
#include "identity/session_cookie.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/message.hpp"
#include "http/types.hpp"

namespace core = tessarine::core;
namespace http = tessarine::http;
namespace identity = tessarine::identity;

namespace {

void readCookie(const identity::SessionSealer& sealer, const std::string& value) {
  http::Request req;
  req.headers.Add("Cookie", "csrf_token=x; zqv_session=" + value);
  try {
    core::SessionUser user = sealer.ReadSessionCookie(req);
    (void)user.IsAdmin();
  } catch (const core::ApiError&) {
    // does not open: the login-required refusal
  } catch (const core::Error&) {
    // opens, but holds no user
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const identity::SessionSealer sealer(std::string(32, '\x5a'));
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    (void)sealer.decrypt(rest);
    readCookie(sealer, rest);
    return 0;
  }
  std::string sealed = sealer.encrypt(rest);
  auto opened = sealer.decrypt(sealed);
  if (!opened || *opened != rest) std::abort();
  readCookie(sealer, sealed);
  return 0;
}
