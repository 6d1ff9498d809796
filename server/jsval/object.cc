#include "jsval/object.h"

#include <cmath>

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

void SetAll(const Value& o, const Value& from) {
  for (const Member& m : from.Members()) o.Set(m.key, m.val);
}

Value Strings(const std::vector<std::string>& texts) {
  Array items;
  items.reserve(texts.size());
  for (const std::string& t : texts) items.push_back(Value::NewString(t));
  return Value::NewArray(std::move(items));
}

Value OrNull(Value v) { return v.IsUndefined() ? Value::NewNull() : std::move(v); }

namespace {

// The first number inside the value that JSON cannot write, depth first.
std::optional<double> firstNonFinite(const Value& v) {
  // An explicit stack: values may nest deeper than the call stack allows (see ~Value).
  std::vector<const Value*> todo{&v};
  while (!todo.empty()) {
    const Value* at = todo.back();
    todo.pop_back();
    switch (at->Kind()) {
      case kNumber:
        if (!std::isfinite(at->Num())) return at->Num();
        break;
      case kArray: {
        const Array& items = at->Items();
        for (auto it = items.rbegin(); it != items.rend(); ++it) todo.push_back(&*it);
        break;
      }
      case kObject: {
        auto members = at->Members();
        for (auto it = members.rbegin(); it != members.rend(); ++it) todo.push_back(&it->val);
        break;
      }
      default:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> StringifyFinite(const Value& v) {
  if (std::optional<double> bad = firstNonFinite(v))
    return Fail("json: unsupported value: " + FormatNumber(*bad));
  return Stringify(v);
}

}  // namespace fw::jsval
