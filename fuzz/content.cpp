// A content save request body split without a tree: the "content" member sliced out as
// text and validated, the other members decoded. The body's text must come back unchanged,
// and a document accepted as content must be valid JSON to a second, independent parser.
#include "domain/content.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/message.hpp"

namespace core = tessarine::core;
namespace workbook = tessarine::domain::workbook;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string original(reinterpret_cast<const char*>(data), size);
  std::string body = original;
  try {
    workbook::ContentRequest request = workbook::ParseContentRequest(body);
    if (!nlohmann::json::accept(request.Content)) std::abort();
  } catch (const core::ApiError&) {
    // refused: not an object, or no valid content
  }
  if (body != original) std::abort();
  return 0;
}
