// Tool input records and their JSON Schemas: a record lists its fields once (JSON key, member,
// description); the schema, the argument check and the decoding into the record all follow from
// that list, so they cannot disagree.
//
//   struct ReadIn { std::string path; std::optional<std::int64_t> offset;
//     static Fields<ReadIn> fields() { return {Field("path", &ReadIn::path, "the file"),
//                                              Field("offset", &ReadIn::offset, "first line")}; } };
//   jsval::Value schema = SchemaOf<ReadIn>();  //
//   {"type":"object","properties":{...},"required":["path"],...}
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"

namespace fw::mcpserver {

// The JSON types a field can take. A whole number is "integer": a JSON number without a fraction.
enum class FieldType { String, Integer, Number, Boolean, Array, StringArray, Object };

struct FieldInfo {
  std::string key;
  std::string description;
  FieldType type = FieldType::String;
  bool optional = false;
};

// The schema of an object with these properties, in this order; every field not optional is
// required, and no other property is allowed.
jsval::Value SchemaFor(const std::vector<FieldInfo>& fields);

// Checks arguments against a schema as SchemaFor makes them (an object; required properties; the
// type of each property; no unknown property; a null optional property counts as absent). The
// error names the first property at fault.
Status CheckArguments(const jsval::Value& schema, const jsval::Value& args);

template <class In>
struct FieldOf {
  FieldInfo info;
  std::function<void(In&, const jsval::Value&)> set;  // called only with a checked, present value
};
template <class In>
using Fields = std::vector<FieldOf<In>>;

namespace detail {
inline std::string toString(const jsval::Value& v) { return v.Str(); }
inline std::vector<std::string> toStrings(const jsval::Value& v) {
  std::vector<std::string> out;
  for (const auto& item : v.Items()) out.push_back(item.Str());
  return out;
}
template <class T>
struct TypeOf;
template <>
struct TypeOf<std::string> {
  static constexpr FieldType type = FieldType::String;
  static std::string from(const jsval::Value& v) { return toString(v); }
};
template <>
struct TypeOf<std::int64_t> {
  static constexpr FieldType type = FieldType::Integer;
  static std::int64_t from(const jsval::Value& v) { return static_cast<std::int64_t>(v.Num()); }
};
template <>
struct TypeOf<double> {
  static constexpr FieldType type = FieldType::Number;
  static double from(const jsval::Value& v) { return v.Num(); }
};
template <>
struct TypeOf<bool> {
  static constexpr FieldType type = FieldType::Boolean;
  static bool from(const jsval::Value& v) { return v.Bool(); }
};
template <>
struct TypeOf<std::vector<std::string>> {
  static constexpr FieldType type = FieldType::StringArray;
  static std::vector<std::string> from(const jsval::Value& v) { return toStrings(v); }
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};
}  // namespace detail

// A field of a record whose member is a text, a whole number (std::int64_t), a number, a boolean or
// a list of texts; a std::optional member makes the field optional.
template <class In, class M>
FieldOf<In> Field(std::string key, M In::*member, std::string description) {
  FieldOf<In> f;
  f.info.key = std::move(key);
  f.info.description = std::move(description);
  if constexpr (detail::IsOptional<M>::value) {
    using T = typename detail::IsOptional<M>::Inner;
    f.info.type = detail::TypeOf<T>::type;
    f.info.optional = true;
    f.set = [member](In& in, const jsval::Value& v) { in.*member = detail::TypeOf<T>::from(v); };
  } else {
    f.info.type = detail::TypeOf<M>::type;
    f.set = [member](In& in, const jsval::Value& v) { in.*member = detail::TypeOf<M>::from(v); };
  }
  return f;
}

// A field kept as a value: an array or an object (FieldType::Array or FieldType::Object). An
// optional one that was not given stays undefined.
template <class In>
FieldOf<In> ValueField(std::string key, jsval::Value In::*member, FieldType type, bool optional,
                       std::string description) {
  FieldOf<In> f;
  f.info = {std::move(key), std::move(description), type, optional};
  f.set = [member](In& in, const jsval::Value& v) { in.*member = v; };
  return f;
}

// The field list of a record type that declares `static Fields<In> fields()`; a record without
// fields takes no input.
template <class In>
Fields<In> FieldsOf() {
  if constexpr (requires { In::fields(); }) {
    return In::fields();
  } else {
    return {};
  }
}

template <class In>
std::vector<FieldInfo> InfoOf() {
  std::vector<FieldInfo> out;
  for (const auto& f : FieldsOf<In>()) out.push_back(f.info);
  return out;
}

template <class In>
jsval::Value SchemaOf() {
  return SchemaFor(InfoOf<In>());
}

// Fills a record from arguments that CheckArguments accepted against SchemaOf<In>().
template <class In>
In Decode(const jsval::Value& args) {
  In in{};
  for (const auto& f : FieldsOf<In>()) {
    const jsval::Value* v = args.Member(f.info.key);
    if (v && v->Kind() != jsval::kNull && !v->IsUndefined()) f.set(in, *v);
  }
  return in;
}

}  // namespace fw::mcpserver
