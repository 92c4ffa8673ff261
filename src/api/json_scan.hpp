// A JSON syntax check of a whole object that also finds one of its top-level members, in one
// pass and without recursion: for documents stored as received (workbook content), which are
// checked but never turned into a tree.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessarine::api {

// Deepest nesting of arrays and objects taken (the outermost object counts as 1).
inline constexpr size_t kMaxJSONDepth = 1000;

struct ObjectScan {
  enum class Status {
    kOk,
    kNotObject,     // the text is not one JSON object (nothing but white space may follow)
    kBadMember,     // the member's value is not valid JSON, or nests deeper than allowed
    kBadElsewhere,  // invalid JSON outside the member's value
  };
  Status status = Status::kOk;
  // The first top-level member of the given name: its value's text exactly as written (no
  // surrounding white space). Empty data pointer when the object has no such member.
  std::string_view member;
  bool found = false;
};

// Checks that `text` is one JSON object, valid throughout, and finds its top-level member
// `name` (compared after unescaping). Checked: structure, nesting depth (kMaxJSONDepth),
// string escapes and control characters, number grammar (of any size: numbers are not
// converted), literals, and UTF-8 inside the member's value. Outside the member, UTF-8 is
// left to whoever decodes those parts.
ObjectScan ScanObjectMember(std::string_view text, std::string_view name);

}  // namespace tessarine::api
