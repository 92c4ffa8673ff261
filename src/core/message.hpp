// Message: the one error record of the system ({"type","code","message"}), and ApiError, the
// exception that carries one from domain code up to the response pipeline. (It sits in core
// so that every layer can refuse with a Message; the pipeline in api/ maps it to a status.)
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessarine::core {

struct Message {
  std::string Type;   // "type", omitted when empty; the system always uses "e"
  std::string Code;   // "code", omitted when empty
  std::string Msg;    // "message", always present
  std::string Stack;  // "stack", omitted when empty

  bool operator==(const Message&) const = default;
};

Message NewMessage(std::string code, std::string msg);  // type "e"
Message InvalidInput(std::string_view value);           // "invalid_input", "Invalid input (%v)"
Message InvalidRequest(std::string_view value);         // "invalid_request", "Invalid request (%v)"
Message RequiredFieldError(std::string_view field);     // "required_field", "Field %v is required"

// The predefined shared messages.
const Message& LoginRequired();  // "login_required": 401
const Message& CSRFError();      // "csrf_error": 403
const Message& AdminOnly();      // no code: 400

nlohmann::ordered_json ToJSON(const Message& m);

// Thrown by domain code to refuse an operation; the pipeline writes the Message.
class ApiError : public std::runtime_error {
 public:
  explicit ApiError(Message m) : std::runtime_error(m.Msg), message_(std::move(m)) {}
  const Message& message() const { return message_; }

 private:
  Message message_;
};

}  // namespace tessarine::core

namespace tessarine::core {

// A failure that is not a refusal with its own code (a database error, say). The pipeline
// writes it as a Message with type "e", no code, and this text.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tessarine::core
