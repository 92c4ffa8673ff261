// Message: the one error record of the system ({"type","code","message"}), and ApiError, the
// exception that carries one from domain code up to the response pipeline. (It sits in core
// so that every layer can refuse with a Message; the pipeline in api/ maps it to a status.)
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/refusal_kinds.hpp"

namespace tessarine::core {

// A refusal of one declared kind (core/refusal_kinds.hpp), made only by Refuse: its code,
// status and text come from the kind's declaration. Read the members; never assign them.
struct Message {
  std::string Type;   // "type", omitted when empty; the system always uses "e"
  std::string Code;   // "code", omitted when empty
  std::string Msg;    // "message", always present
  std::string Stack;  // "stack", omitted when empty; nothing fills it
  Refusal Kind;       // the declared kind; not written to JSON

  bool operator==(const Message&) const = default;
  bool Is(Refusal kind) const { return Kind == kind; }

 private:
  Message(Refusal kind, std::string msg);
  friend Message Refuse(Refusal kind);
  friend Message Refuse(Refusal kind, std::string_view detail);
};

// The refusal of a kind whose text is fixed (RefusalDetail::kNone).
Message Refuse(Refusal kind);
// The refusal of a kind whose text carries a detail, `detail` in its place. A kind without a
// detail ignores it.
Message Refuse(Refusal kind, std::string_view detail);

Message InvalidInput(std::string_view value);           // "invalid_input", "Invalid input (%v)"
Message InvalidRequest(std::string_view value);         // "invalid_request", "Invalid request (%v)"
Message RequiredFieldError(std::string_view field);     // "required_field", "Field %v is required"

// The predefined shared messages (Refuse of kLoginRequired, kCSRF, kAdminOnly).
const Message& LoginRequired();  // "login_required": 401
const Message& CSRFError();      // "csrf_error": 403
const Message& AdminOnly();      // no code: 400

nlohmann::ordered_json ToJSON(const Message& m);

// The one exception family of the request path. Every failure our code throws there is an
// Error or one of its kinds: ApiError (a refusal with its own Message) and db::DbError (a
// database failure with its kind). The response pipeline answers each with its status (a
// refusal's kind declares it); anything else that escapes a handler is a crash (500). Code
// that handles a failure on the spot instead (set-up steps, desktop actions, file checks
// shown to a person) returns std::expected<T, std::string> with the text for that person or
// the log.
//
// Error itself: a failure that is no refusal (a library that failed, a damaged stored value).
// Its text is for the log: the pipeline logs it and answers Refusal::kInternal.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by domain code to refuse an operation; the pipeline writes the Message.
class ApiError : public Error {
 public:
  explicit ApiError(Message m) : Error(m.Msg), message_(std::move(m)) {}
  explicit ApiError(Refusal kind) : ApiError(Refuse(kind)) {}
  ApiError(Refusal kind, std::string_view detail) : ApiError(Refuse(kind, detail)) {}
  const Message& message() const { return message_; }

 private:
  Message message_;
};

}  // namespace tessarine::core
