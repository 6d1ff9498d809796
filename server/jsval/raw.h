// Objects some of whose members are JSON text another writer made, kept byte for byte: a peer's
// answer passed on as it came, a number in a form Stringify does not write (1.0).
#pragma once

#include <initializer_list>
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

}  // namespace fw::jsval
