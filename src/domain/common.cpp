// The acting user, kind-checked request readers and unexecuted queries.
#include "domain/common.hpp"

#include "core/message.hpp"

namespace tessarine::domain {

const core::SessionUser& Caller(const core::Context& ctx) {
  const core::SessionUser* user = core::SessionUserFromContext(ctx);
  if (user == nullptr) throw core::ApiError(core::LoginRequired());
  return *user;
}

namespace {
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
  if (!v->is_string()) throw core::ApiError(core::InvalidInput(path));
  out = v->get<std::string>();
}

void ReadOptString(const nlohmann::json& obj, std::string_view key,
                   std::optional<std::string>& out, std::string_view path) {
  const auto* v = member(obj, key);
  if (v == nullptr) return;
  if (!v->is_string()) throw core::ApiError(core::InvalidInput(path));
  out = v->get<std::string>();
}

void ReadOptBool(const nlohmann::json& obj, std::string_view key, std::optional<bool>& out,
                 std::string_view path) {
  const auto* v = member(obj, key);
  if (v == nullptr) return;
  if (!v->is_boolean()) throw core::ApiError(core::InvalidInput(path));
  out = v->get<bool>();
}

Query& Query::And(std::string_view cond, const db::Params& values) {
  if (Where.empty()) {
    Where = "(" + std::string(cond) + ")";
  } else {
    Where += " AND (" + std::string(cond) + ")";
  }
  Params.insert(Params.end(), values.begin(), values.end());
  return *this;
}

std::string Query::SQL(std::string_view columns) const {
  std::string sql = "SELECT " + std::string(columns) + " FROM " + From;
  if (!Where.empty()) sql += " WHERE " + Where;
  return sql;
}

std::string Placeholders(size_t n) {
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

}  // namespace tessarine::domain
