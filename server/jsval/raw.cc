/*
 * Writes objects as JSON text member by member, with keys and ordinary values going through
 * StringifyTo and raw values copied in as they are.
 */
#include "jsval/raw.h"

namespace fw::jsval {

std::string StringifyWithRaw(const Value& o, std::initializer_list<RawMember> raw) {
  if (o.Kind() != kObject) throw Misuse("jsval: StringifyWithRaw takes an object");
  std::string out;
  StringifyTo(o, out);
  out.pop_back();  // the closing brace, written again after the raw members
  for (const RawMember& m : raw) {
    // A lone brace means no member is written yet: {} is cut to {, and a raw member n of 1.0 gives
    // {"n":1.0} with no leading comma.
    if (out.size() > 1) out += ',';
    StringifyTo(Value::NewString(std::string(m.Key)), out);
    out += ':';
    out += m.Json;
  }
  out += '}';
  return out;
}

std::string StringifyInByteOrder(const std::map<std::string, Value>& members) {
  std::string out = "{";
  for (const auto& [key, v] : members) {
    if (v.IsUndefined()) continue;
    if (out.size() > 1) out += ',';
    StringifyTo(Value::NewString(key), out);
    out += ':';
    StringifyTo(v, out);
  }
  out += '}';
  return out;
}

}  // namespace fw::jsval
