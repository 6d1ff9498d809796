// The inner steps behind filmops's `semantics.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <vector>

#include "filmops/semantics.h"
#include "jsval/convert.h"

namespace fw::filmops {

// Raises TypeFailure with the text, as the browser throws a TypeError.
[[noreturn]] void typeError(std::string text);

// Whether v is a string with exactly this text.
bool isText(const Value& v, std::string_view text);

bool strictEq(const Value& a, const Value& b);  // a === b

bool isInteger(const Value& v);                  // Number.isInteger(v)
bool jsGreater(const Value& a, const Value& b);  // a > b
double jsMin(double a, double b);                // Math.min(a, b)
double jsMax(double a, double b);                // Math.max(a, b)

// list[key] for a key that is a canonical index below the container's length; else undefined, -1.
Element elementAt(const Value& container, const Value& key);

// v[key]; fails for undefined and null. Only objects have members.
Value field(const Value& v, std::string_view key);

std::vector<Entry> entries(const Value& v);               // Object.entries(v)
Value spread(const Value& v);                             // ({...v})
jsval::Array iterate(const Value& v);                     // [...v] as a for-of loop visits it
std::int64_t indexOf(const Value& list, const Value& v);  // list.indexOf(v)

// A number value.
Value num(double n);
// A text value.
Value str(std::string s);

}  // namespace fw::filmops
