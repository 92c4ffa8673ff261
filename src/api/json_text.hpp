// Writing JSON text directly, for replies built from many small records (look-up lists),
// where building a document tree first would cost an allocation per member.
#pragma once

#include <string>
#include <string_view>

namespace tessarine::api {

// Appends `text` as a JSON string (with its quotes). Quotes, backslashes and control
// characters are escaped; bytes that are not valid UTF-8 become U+FFFD, as the document
// encoder does.
void AppendJSONString(std::string& out, std::string_view text);

}  // namespace tessarine::api
