// The browser's rules for the tests, conversions, comparisons and lookups that edits make on values,
// so that an edit with odd values (a text where a number belongs, null, a fractional index) gives the
// same film here as in the editor.
#pragma once

#include <cstdint>
#include <string>

#include "jsval/value.h"

namespace fw::filmops {

using jsval::Value;

// Raised where the browser throws a TypeError; ApplyOps reports it as "filmops: " + text.
struct TypeFailure {
  std::string text;
};

struct Element {
  Value value;
  std::int64_t index = -1;
};

struct Entry {
  std::string key;
  Value val;
};

}  // namespace fw::filmops
