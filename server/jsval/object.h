// The one way to build a JSON object in C++: members in the order written, each value a Value or
// what becomes one (null, a boolean, a number, a text), written out by Stringify as JSON.stringify
// writes it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "jsval/value.h"

namespace fw::jsval {

// A list of texts as an array value.
Value Strings(const std::vector<std::string>& texts);

// One member of Object: its key and its value.
struct Field {
  std::string_view Key;
  Value V;

  Field(std::string_view key, Value v) : Key(key), V(std::move(v)) {}
  Field(std::string_view key, std::nullptr_t) : Key(key), V(Value::NewNull()) {}
  Field(std::string_view key, bool b) : Key(key), V(Value::NewBool(b)) {}
  Field(std::string_view key, const char* s) : Key(key), V(Value::NewString(s)) {}
  Field(std::string_view key, std::string s) : Key(key), V(Value::NewString(std::move(s))) {}
  Field(std::string_view key, std::string_view s) : Key(key), V(Value::NewString(std::string(s))) {}
  template <class N>
  requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool>) Field(std::string_view key, N n)
      : Key(key), V(Value::NewNumber(static_cast<double>(n))) {}
  // An absent value is written as null.
  template <class T>
  Field(std::string_view key, const std::optional<T>& v)
      : Key(key), V(v ? Field(key, *v).V : Value::NewNull()) {}
  Field(std::string_view key, Array items) : Key(key), V(Value::NewArray(std::move(items))) {}
  Field(std::string_view key, const std::vector<std::string>& texts) : Key(key), V(Strings(texts)) {}
};

// An object with the members in the order given; a key given twice keeps its first place and takes
// the later value, as an object literal does.
Value Object(std::initializer_list<Field> members);
// An object with the members in the map's order: their keys' alphabetical order, for records whose
// keys are written so.
Value Object(const std::map<std::string, Value>& members);
// Sets the members over the object `o` in order: a key it has keeps its place.
void SetAll(const Value& o, std::initializer_list<Field> members);
// The value itself, or null where it is undefined: for a member that must be written even when it
// has no value (JSON.stringify leaves an undefined member out).
Value OrNull(Value v);

}  // namespace fw::jsval
