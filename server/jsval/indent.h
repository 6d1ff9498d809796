// Pretty JSON text for files people may read and edit: compact JSON re-indented as the browser's
// JSON.stringify(value, null, 2) lays it out.
//   std::string text = jsval::Indent(jsval::Stringify(v));  // {\n  "a": 1\n}
//   WriteFileAtomic(path, text + "\n");
#pragma once

#include <string>
#include <string_view>

namespace fw::jsval {

// The compact JSON text `compact` with every member and item on a line of its own, `unit` once per
// level, ": " after names, and empty arrays and objects kept as [] and {}. White space outside
// strings is dropped first, so any valid JSON text may be given; invalid text is laid out as well
// as its brackets allow, never refused.
std::string Indent(std::string_view compact, std::string_view unit = "  ");

}  // namespace fw::jsval
