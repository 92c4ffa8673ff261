// Helpers shared by the team, workbook and recent handlers: list encoding and body decoding.
// (A database failure needs no translation: the pipeline writes every lower layer's failure
// as a Message with its text.)
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/pipeline.hpp"
#include "core/message.hpp"
#include "db/db.hpp"
#include "service/request_scope.hpp"

namespace tessarine::service::detail {

// A JSON array of ToJSON(item) for every item (an empty array, never null).
template <class T>
api::Json ListJSON(const std::vector<T>& items) {
  api::Json out = api::Json::array();
  for (const auto& item : items) out.push_back(ToJSON(item));
  return out;
}

// The request body as one JSON object; InvalidInput("body") when it does not decode.
inline nlohmann::json DecodeObject(const std::string& body) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw core::ApiError(core::InvalidInput("body"));
  return j;
}

}  // namespace tessarine::service::detail
