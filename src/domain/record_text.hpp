// A declared record's JSON members written straight as text (no document tree), for lists
// that run to thousands of records: the same bytes as dumping db::FieldsToJSON's members
// (U+FFFD for bytes that are not UTF-8). The loop over the fields unrolls at compile time
// and each member's key is text made at compile time, so each member costs what a
// hand-written writer's would.
#pragma once

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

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

namespace detail {

// `,"name":` for field I of the field tuple Fields, made at compile time.
template <const auto& Fields, size_t I>
struct KeyText {
  static constexpr std::string_view kName = std::get<I>(Fields).Json;
  static constexpr std::array<char, kName.size() + 4> kText = [] {
    std::array<char, kName.size() + 4> a{};
    a[0] = ',';
    a[1] = '"';
    for (size_t i = 0; i < kName.size(); ++i) a[2 + i] = kName[i];
    a[kName.size() + 2] = '"';
    a[kName.size() + 3] = ':';
    return a;
  }();
};

template <const auto& Fields, size_t I, class R>
void appendMember(std::string& out, const R& rec) {
  constexpr auto& f = std::get<I>(Fields);
  if constexpr (!f.Json.empty() && !f.Has(db::field::kSecret)) {
    const auto& v = rec.*(f.Member);
    if constexpr (f.Has(db::field::kOmitEmpty)) {
      if (db::IsEmptyMember(v)) return;
    }
    out.append(KeyText<Fields, I>::kText.data(), KeyText<Fields, I>::kText.size());
    appendValue(out, v);
  }
}

}  // namespace detail

// Appends the members of the field tuple `Fields` of `rec` as FieldsToJSON writes them, each
// after a comma: AppendRecordText writes an object's opening brace over the first one. The
// declaration is a template argument, so that every name, flag and member is a constant of
// the code (JSON names are plain identifiers: written without escaping).
template <const auto& Fields, class R>
void AppendFieldsText(std::string& out, const R& rec) {
  [&]<size_t... I>(std::index_sequence<I...>) { (detail::appendMember<Fields, I>(out, rec), ...); }
  (std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(Fields)>>>{});
}

// Appends the JSON object of `rec`: the entity head's members, then those of each field tuple
// of `Own` in turn. The head's "id" is never left out, so the object has a first member whose
// comma the opening brace replaces.
template <const auto&... Own, class R>
void AppendRecordText(std::string& out, const R& rec) {
  const size_t open = out.size();
  AppendFieldsText<db::kEntityFields>(out, rec);
  (AppendFieldsText<Own>(out, rec), ...);
  out[open] = '{';
  out += '}';
}

}  // namespace tessarine::domain
