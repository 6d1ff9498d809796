// JavaScript's conversions and readings of a value, as the browser makes them: Number(v), String(v),
// !!v and v == null, for the packages that read values the editor sent or that follow the editor's
// own rules (the film document, the edit operations). The last three keep the lower-case names the
// editor's code gives them.
#pragma once

#include <string>
#include <string_view>

#include "jsval/value.h"

namespace fw::jsval {

// Number(text): JavaScript white space trimmed, "" is 0, 0x/0o/0b integers, [+-]Infinity, decimal
// forms; anything else NaN.
double StringToNumber(std::string_view s);
// The double nearest a decimal text already known to have the form [+-]digits[.digits][e[+-]digits],
// independent of the process's locale; past the double's range the infinity or zero the browser gives.
double DecimalToDouble(std::string_view s);
// Number(v): undefined and objects NaN, null 0, booleans 0 or 1, texts and arrays by their text.
double ToNumber(const Value& v);
// A body member as text as String() gives it, but "" for undefined and null.
std::string MemberString(const Value& v);
// String(v): arrays joined by commas (null and undefined items empty), objects "[object Object]".
std::string jsStr(const Value& v);
// !!v: false for undefined, null, false, 0, NaN and ""; true for everything else.
bool truthy(const Value& v);
// v == null: undefined or null.
bool nullish(const Value& v);

}  // namespace fw::jsval
