/*
 * Turns C++ lists, maps and texts into values by reserving room first and then filling in order;
 * objects are filled through a handle to a shared record, so SetAll can write through a const
 * reference.
 */
#include "jsval/object.h"

namespace fw::jsval {

Value Object(std::initializer_list<Field> members) {
  Value o = Value::NewObject();
  o.Reserve(members.size());
  SetAll(o, members);
  return o;
}

Value Object(const std::map<std::string, Value>& members) {
  Value o = Value::NewObject();
  o.Reserve(members.size());
  for (const auto& [k, v] : members) o.Set(k, v);
  return o;
}

void SetAll(const Value& o, std::initializer_list<Field> members) {
  for (const Field& m : members) o.Set(m.Key, m.V);
}

Value Strings(const std::vector<std::string>& texts) {
  Array items;
  items.reserve(texts.size());
  for (const std::string& t : texts) items.push_back(Value::NewString(t));
  return Value::NewArray(std::move(items));
}

// Only undefined is replaced; false, 0 and an empty text pass through.
Value OrNull(Value v) { return v.IsUndefined() ? Value::NewNull() : std::move(v); }

}  // namespace fw::jsval
