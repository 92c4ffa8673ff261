// Kind-checked readers of request records.
#include "domain/common.hpp"

#include "core/message.hpp"

namespace tessarine::domain {

namespace {
// Folds a missing member and an explicit null into one nullptr; a value that is not an object has
// no members to find. The pointer refers into `obj`, so it must not outlive it.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}
}  // namespace

void ReadString(const nlohmann::json& obj, std::string_view key, std::string& out,
                std::string_view path) {
  const auto* v = member(obj, key);
  if (v == nullptr) return;
  // Tested before `get`, whose own type error would not be an ApiError; `out` is still unchanged
  // here.
  if (!v->is_string()) throw core::ApiError(core::InvalidInput(path));
  out = v->get<std::string>();
}

void ReadOptString(const nlohmann::json& obj, std::string_view key, std::optional<std::string>& out,
                   std::string_view path) {
  const auto* v = member(obj, key);
  if (v == nullptr) return;
  if (!v->is_string()) throw core::ApiError(core::InvalidInput(path));
  // An empty string also sets `out`: "" is a value, unlike null.
  out = v->get<std::string>();
}

void ReadOptBool(const nlohmann::json& obj, std::string_view key, std::optional<bool>& out,
                 std::string_view path) {
  const auto* v = member(obj, key);
  if (v == nullptr) return;
  // Nothing is converted: 0, 1 and "true" are refused.
  if (!v->is_boolean()) throw core::ApiError(core::InvalidInput(path));
  out = v->get<bool>();
}

}  // namespace tessarine::domain
