// What derives from a record's declared fields (db::Field, db/entity.hpp) besides its table:
// its JSON tree, the reading of a request body and the field edits of an update. The head's
// fields (kEntityFields) come first in each, then the record's own (RecordFields<R>::kOwn).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/message.hpp"
#include "db/entity.hpp"
#include "db/time.hpp"

namespace tessarine::db {

namespace detail {

template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};
template <class T, class F>
using MemberOf =
    std::remove_cvref_t<decltype(std::declval<const T&>().*(std::declval<F>().Member))>;

}  // namespace detail

// True when a member of this kind is "empty" for kOmitEmpty (and for kEdited, "not given").
template <class M>
bool IsEmptyMember(const M& v) {
  if constexpr (detail::IsOptional<M>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<M, std::string> || detail::IsVector<M>::value) {
    return v.empty();
  } else {
    return false;
  }
}

template <class R>
nlohmann::ordered_json RecordToJSON(const R& rec);

// The JSON value of one member: texts and numbers as they are, times in the JSON time form,
// an absent optional as null, a list as the array of its records' JSON forms.
template <class M>
nlohmann::ordered_json MemberJSON(const M& v) {
  if constexpr (detail::IsOptional<M>::value) {
    return v ? MemberJSON(*v) : nlohmann::ordered_json(nullptr);
  } else if constexpr (std::is_same_v<M, Time>) {
    return FormatJSONTime(v);
  } else if constexpr (detail::IsVector<M>::value) {
    auto a = nlohmann::ordered_json::array();
    for (const auto& e : v) a.push_back(RecordToJSON(e));
    return a;
  } else {
    return v;
  }
}

// Adds the JSON members of `fields` of `rec` to `out`, in order; secret fields and fields
// without a JSON name are left out, and kOmitEmpty ones when empty.
template <class R, class FieldTuple>
void FieldsToJSON(const R& rec, const FieldTuple& fields, nlohmann::ordered_json& out) {
  ForEachField(fields, [&](const auto& f) {
    if (f.Json.empty() || f.Has(field::kSecret)) return;
    const auto& v = rec.*(f.Member);
    if (f.Has(field::kOmitEmpty) && IsEmptyMember(v)) return;
    out[std::string(f.Json)] = MemberJSON(v);
  });
}

// The JSON form of a declared record: the head's members, then its own.
template <class R>
nlohmann::ordered_json RecordToJSON(const R& rec) {
  nlohmann::ordered_json j;
  FieldsToJSON(rec, kEntityFields, j);
  FieldsToJSON(rec, RecordFields<R>::kOwn, j);
  return j;
}

namespace detail {

inline const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

inline std::string joinPath(std::string_view prefix, std::string_view name) {
  return prefix.empty() ? std::string(name) : std::string(prefix) + "." + std::string(name);
}

[[noreturn]] inline void badMember(std::string_view prefix, std::string_view name) {
  throw core::ApiError(core::InvalidInput(joinPath(prefix, name)));
}

// Reads one plain member (not a list) of a request object into `out`; refuses a member of
// another kind with InvalidInput(path).
template <class M>
void readMember(const nlohmann::json& v, M& out, std::string_view prefix, std::string_view name) {
  if constexpr (IsOptional<M>::value) {
    typename M::value_type inner{};
    readMember(v, inner, prefix, name);
    out = std::move(inner);
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (!v.is_string()) badMember(prefix, name);
    out = v.get<std::string>();
  } else if constexpr (std::is_same_v<M, bool>) {
    if (!v.is_boolean()) badMember(prefix, name);
    out = v.get<bool>();
  } else if constexpr (std::is_same_v<M, uint64_t>) {
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0)) {
      badMember(prefix, name);
    }
    out = v.get<uint64_t>();
  } else {
    // A declaration fault (such a field must be read-only), not a request's.
    throw core::Error("no request reader for the member " + std::string(name));
  }
}

}  // namespace detail

// Reads the members of `fields` that a request may set (not read-only, not secret, with a
// JSON name) where present and not null; the others keep their values. Plain members are
// read first, in order, then lists: a list must be an array of objects, each read as a
// record whose refusals name the list (its head's) or "list.member" (its own members').
// A member of the wrong kind is refused with InvalidInput naming it ("prefix.name" inside
// a list).
template <class R, class FieldTuple>
void FieldsFromJSON(const nlohmann::json& in, R& rec, const FieldTuple& fields,
                    std::string_view prefix = {}) {
  auto readable = [](const auto& f) {
    return !f.Json.empty() && !f.Has(field::kReadOnly) && !f.Has(field::kSecret);
  };
  ForEachField(fields, [&](const auto& f) {
    using M = detail::MemberOf<R, decltype(f)>;
    if constexpr (!detail::IsVector<M>::value) {
      if (!readable(f)) return;
      if (const auto* v = detail::member(in, f.Json))
        detail::readMember(*v, rec.*(f.Member), prefix, f.Json);
    }
  });
  ForEachField(fields, [&](const auto& f) {
    using M = detail::MemberOf<R, decltype(f)>;
    if constexpr (detail::IsVector<M>::value) {
      if (!readable(f)) return;
      const auto* v = detail::member(in, f.Json);
      if (v == nullptr) return;
      const std::string path = detail::joinPath(prefix, f.Json);
      if (!v->is_array()) throw core::ApiError(core::InvalidInput(path));
      for (const auto& e : *v) {
        if (!e.is_object()) throw core::ApiError(core::InvalidInput(path));
        typename M::value_type child{};
        try {
          FieldsFromJSON(e, child, kEntityFields);
        } catch (const core::ApiError&) {
          throw core::ApiError(core::InvalidInput(path));
        }
        FieldsFromJSON(e, child, RecordFields<typename M::value_type>::kOwn, path);
        (rec.*(f.Member)).push_back(std::move(child));
      }
    }
  });
}

// Reads a declared record from a request object: the head's members, then its own (see
// FieldsFromJSON). Refuses a body that is not an object with InvalidInput("body").
template <class R>
R RecordFromJSON(const nlohmann::json& body) {
  if (!body.is_object()) throw core::ApiError(core::InvalidInput("body"));
  R rec;
  FieldsFromJSON(body, rec, kEntityFields);
  FieldsFromJSON(body, rec, RecordFields<R>::kOwn);
  return rec;
}

// Copies to `stored` each kEdited field that `given` carries (not empty) with another value;
// returns true when one changed.
template <class R>
bool ApplyEdits(R& stored, const R& given) {
  bool changed = false;
  ForEachField(RecordFields<R>::kOwn, [&](const auto& f) {
    using M = detail::MemberOf<R, decltype(f)>;
    if constexpr (!detail::IsVector<M>::value) {  // lists have their own edits
      if (!f.Has(field::kEdited)) return;
      const auto& v = given.*(f.Member);
      if (IsEmptyMember(v) || v == stored.*(f.Member)) return;
      stored.*(f.Member) = v;
      changed = true;
    }
  });
  return changed;
}

}  // namespace tessarine::db
