// Message constructors and the predefined messages.
#include "core/message.hpp"

#include <fmt/format.h>

namespace tessarine::core {

Message NewMessage(std::string code, std::string msg) {
  // Stack stays empty, so ToJSON leaves "stack" out.
  return Message{"e", std::move(code), std::move(msg), {}};
}

Message InvalidInput(std::string_view value) {
  return NewMessage("invalid_input", fmt::format("Invalid input ({})", value));
}

Message InvalidRequest(std::string_view value) {
  return NewMessage("invalid_request", fmt::format("Invalid request ({})", value));
}

Message RequiredFieldError(std::string_view field) {
  return NewMessage("required_field", fmt::format("Field {} is required", field));
}

const Message& LoginRequired() {
  // Built once on the first call, with thread-safe initialization; the returned reference stays
  // valid across calls, so callers needn't copy it.
  static const Message m =
      NewMessage("login_required", "Login required to access this functionality");
  return m;
}

const Message& CSRFError() {
  static const Message m = NewMessage("csrf_error", "There is a problem with csrf verification");
  return m;
}

const Message& AdminOnly() {
  // The empty code makes ToJSON omit "code", so clients get only "type" and "message".
  static const Message m =
      NewMessage("", "This functionality is only available to system admins");
  return m;
}

// ordered_json keeps insertion order, so the keys appear as type, code, message, stack. An empty
// Msg is still written, unlike the other three fields.
nlohmann::ordered_json ToJSON(const Message& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!m.Type.empty()) j["type"] = m.Type;
  if (!m.Code.empty()) j["code"] = m.Code;
  j["message"] = m.Msg;
  if (!m.Stack.empty()) j["stack"] = m.Stack;
  return j;
}

}  // namespace tessarine::core
