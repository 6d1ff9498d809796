// Placeholder until the JSON reader and writer land.
#include <cmath>

#include "jsval/value.h"

namespace fw::jsval {
Result<Value> Parse(std::string_view) { return Fail("jsval: not built yet"); }
std::string Stringify(const Value&) { return ""; }
void StringifyTo(const Value&, std::string&) {}
std::string FormatNumber(double) { return ""; }
double Round(double x) { return x; }
double ToMs(double x) { return x; }
}  // namespace fw::jsval
