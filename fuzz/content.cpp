// A content save request body split without a tree: the "content" member sliced out as
// text and validated, the other members decoded. An accepted document is a slice of the body
// exactly as written; a refused body is left as it was.
#include "domain/content.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/message.hpp"

namespace core = tessarine::core;
namespace workbook = tessarine::domain::workbook;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string original(reinterpret_cast<const char*>(data), size);
  std::string body = original;
  try {
    workbook::ContentRequest request = workbook::ParseContentRequest(body);
    if (request.Content.empty() || original.find(request.Content) == std::string::npos) {
      std::abort();
    }
  } catch (const core::ApiError&) {
    // refused: not an object, or no valid content
    if (body != original) std::abort();
  }
  return 0;
}
