// Objects written with their members exactly as given, where an object Value would change them:
// members whose values are JSON text another writer made, kept byte for byte (a peer's answer
// passed on as it came, a number in a form Stringify does not write, 1.0), and members in their
// keys' byte order, names like "1" included, which an object Value puts first.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "jsval/value.h"

namespace fw::jsval {

// A member whose value is JSON text, put in as it is.
struct RawMember {
  std::string_view Key;
  std::string_view Json;  // one JSON value; the caller vouches for it
};

// The object `o` as Stringify writes it with the raw members after its own, in the order given.
// Raises Misuse when `o` is no object.
std::string StringifyWithRaw(const Value& o, std::initializer_list<RawMember> raw);

// An object of the members in the map's order, their keys' byte order, each value as Stringify
// writes it; undefined members are left out, as Stringify leaves them.
std::string StringifyInByteOrder(const std::map<std::string, Value>& members);

}  // namespace fw::jsval
