// Message constructors, the predefined messages and the table of refusal kinds.
#include "core/message.hpp"

#include <fmt/format.h>

namespace tessarine::core {

namespace {

// One row for each declared kind, in the order of the declaring list. KindOf uses the enum value
// as the index, so the enumerators must count up from 0 in that same order.
constexpr RefusalKind kKinds[] = {
#define TESSARINE_REFUSAL_ENTRY(name, code, status, text, detail) \
  {Refusal::name, code, status, text, RefusalDetail::detail},
    TESSARINE_REFUSAL_KINDS(TESSARINE_REFUSAL_ENTRY)
#undef TESSARINE_REFUSAL_ENTRY
};

}  // namespace

std::span<const RefusalKind> RefusalKinds() { return kKinds; }

const RefusalKind& KindOf(Refusal kind) { return kKinds[static_cast<size_t>(kind)]; }

Message::Message(Refusal kind, std::string msg)
    : Type("e"), Code(KindOf(kind).code), Msg(std::move(msg)), Kind(kind) {}

Message Refuse(Refusal kind) { return Message(kind, std::string(KindOf(kind).text)); }

// A kind without a detail returns before formatting, so braces in its text would stay literal.
// Otherwise the text is a format string known only at run time, hence fmt::runtime: a malformed
// one throws instead of failing to compile. Braces inside `detail` are plain data, since it is
// passed as an argument.
Message Refuse(Refusal kind, std::string_view detail) {
  const RefusalKind& k = KindOf(kind);
  if (k.detail == RefusalDetail::kNone) return Message(kind, std::string(k.text));
  return Message(kind, fmt::format(fmt::runtime(k.text), detail));
}

Message InvalidInput(std::string_view value) { return Refuse(Refusal::kInvalidInput, value); }

Message InvalidRequest(std::string_view value) { return Refuse(Refusal::kInvalidRequest, value); }

Message RequiredFieldError(std::string_view field) {
  return Refuse(Refusal::kRequiredField, field);
}

// Built at the first call, which the language makes thread-safe, then shared by reference; the
// other predefined messages work the same way.
const Message& LoginRequired() {
  static const Message m = Refuse(Refusal::kLoginRequired);
  return m;
}

const Message& CSRFError() {
  static const Message m = Refuse(Refusal::kCSRF);
  return m;
}

const Message& AdminOnly() {
  static const Message m = Refuse(Refusal::kAdminOnly);
  return m;
}

nlohmann::ordered_json ToJSON(const Message& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!m.Type.empty()) j["type"] = m.Type;
  if (!m.Code.empty()) j["code"] = m.Code;
  j["message"] = m.Msg;
  if (!m.Stack.empty()) j["stack"] = m.Stack;
  return j;
}

}  // namespace tessarine::core
