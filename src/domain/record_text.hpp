// A declared record's JSON members written straight as text (no document tree), for lists
// that run to thousands of records: the same bytes as dumping db::FieldsToJSON's members
// (U+FFFD for bytes that are not UTF-8). The loop over the fields unrolls at compile time,
// so each member costs what a hand-written writer's would.
#pragma once

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>

#include "api/json_text.hpp"
#include "db/record_fields.hpp"

namespace tessarine::domain {

namespace detail {

template <class M>
void appendValue(std::string& out, const M& v) {
  if constexpr (db::detail::IsOptional<M>::value) {
    if (v) {
      appendValue(out, *v);
    } else {
      out += "null";
    }
  } else if constexpr (std::is_same_v<M, std::string>) {
    api::AppendJSONString(out, v);
  } else if constexpr (std::is_same_v<M, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<M, uint64_t>) {
    out += fmt::format_int(v).str();
  } else if constexpr (std::is_same_v<M, db::Time>) {
    api::AppendJSONString(out, db::FormatJSONTime(v));
  } else {
    // A list of records inside a list entry is rare: written through its tree.
    out += db::MemberJSON(v).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
}

}  // namespace detail

// Appends the members of `fields` of `rec` as FieldsToJSON writes them, each after a comma
// but the object's first (`first` says whether none has been written yet, and is updated).
// JSON names are plain identifiers: written without escaping.
template <class R, class FieldTuple>
void AppendFieldsText(std::string& out, const R& rec, const FieldTuple& fields, bool& first) {
  db::ForEachField(fields, [&](const auto& f) {
    if (f.Json.empty() || f.Has(db::field::kSecret)) return;
    const auto& v = rec.*(f.Member);
    if (f.Has(db::field::kOmitEmpty) && db::IsEmptyMember(v)) return;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += f.Json;
    out += "\":";
    detail::appendValue(out, v);
  });
}

}  // namespace tessarine::domain
