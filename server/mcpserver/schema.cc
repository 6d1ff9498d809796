/*
 * Builds the JSON Schema of a tool's input from a field list and checks call arguments against
 * such a schema. SchemaFor turns each field type into a property schema through typeSchema;
 * CheckArguments walks the finished schema and hands the properties present to checkValue, which
 * recurses into array items. The two sides share only the type names in the schema, so a name
 * added to typeSchema needs a line in hasType, which accepts names it does not know. No state is
 * kept, and the first fault ends a check.
 */
#include "mcpserver/schema.h"

#include <cmath>

#include "base/format.h"

namespace fw::mcpserver {

using jsval::Value;

namespace {

Value str(std::string_view s) { return Value::NewString(std::string(s)); }

Value typeSchema(FieldType t) {
  auto s = Value::NewObject();
  switch (t) {
    case FieldType::String:
      s.Set("type", str("string"));
      break;
    case FieldType::Integer:
      s.Set("type", str("integer"));
      break;
    case FieldType::Number:
      s.Set("type", str("number"));
      break;
    case FieldType::Boolean:
      s.Set("type", str("boolean"));
      break;
    case FieldType::Array:
      s.Set("type", str("array"));
      break;
    // The one case that sets items, which is what makes checkValue look inside the array; a plain
    // Array field accepts elements of any type.
    case FieldType::StringArray: {
      s.Set("type", str("array"));
      auto items = Value::NewObject();
      items.Set("type", str("string"));
      s.Set("items", items);
      break;
    }
    case FieldType::Object:
      s.Set("type", str("object"));
      break;
  }
  return s;
}

// The bound is 2^53 - 1, up to which a double holds each whole number exactly, and it keeps the
// later cast to std::int64_t in range. So 3.0 is whole, while 3.5, NaN and 2^53 are not.
bool isWhole(double n) {
  return std::isfinite(n) && n == std::trunc(n) && std::fabs(n) <= 9007199254740991.0;
}

// Whether the value has the JSON Schema type named.
bool hasType(const Value& v, std::string_view type) {
  if (type == "string") return v.Kind() == jsval::kString;
  if (type == "integer") return v.Kind() == jsval::kNumber && isWhole(v.Num());
  if (type == "number") return v.Kind() == jsval::kNumber;
  if (type == "boolean") return v.Kind() == jsval::kBoolean;
  if (type == "array") return v.Kind() == jsval::kArray;
  if (type == "object") return v.Kind() == jsval::kObject;
  if (type == "null") return v.Kind() == jsval::kNull;
  return true;
}

std::string kindName(const Value& v) {
  switch (v.Kind()) {
    case jsval::kNull:
      return "null";
    case jsval::kBoolean:
      return "a boolean";
    case jsval::kNumber:
      return isWhole(v.Num()) ? "an integer" : "a number";
    case jsval::kString:
      return "a string";
    case jsval::kArray:
      return "an array";
    case jsval::kObject:
      return "an object";
    default:
      return "nothing";
  }
}

// Extends where on the way down, so the error points at the element: with where as x and 5 as the
// third item of a string list, it reads "x[2] must be a string, not an integer".
Status checkValue(const Value& schema, const Value& v, const std::string& where) {
  std::string type = schema.Get("type").Str();
  if (!type.empty() && !hasType(v, type)) {
    return Fail(Sprintf("%s must be %s %s, not %s", where,
                        type == "integer" || type == "array" || type == "object" ? "an" : "a", type,
                        kindName(v)));
  }
  if (type == "array") {
    if (const Value* items = schema.Member("items"); items && items->Kind() == jsval::kObject) {
      std::size_t i = 0;
      for (const auto& item : v.Items()) {
        if (auto ok = checkValue(*items, item, Sprintf("%s[%d]", where, i)); !ok) return ok;
        i++;
      }
    }
  }
  return {};
}

}  // namespace

Value SchemaFor(const std::vector<FieldInfo>& fields) {
  auto schema = Value::NewObject();
  schema.Set("type", str("object"));
  auto props = Value::NewObject();
  auto required = Value::NewArray();
  for (const auto& f : fields) {
    Value p = typeSchema(f.type);
    if (!f.description.empty()) p.Set("description", str(f.description));
    props.Set(f.key, p);
    if (!f.optional) required.Append(str(f.key));
  }
  schema.Set("properties", props);
  if (required.Len() > 0) schema.Set("required", required);
  schema.Set("additionalProperties", Value::NewBool(false));
  return schema;
}

Status CheckArguments(const Value& schema, const Value& args) {
  if (args.Kind() != jsval::kObject)
    return Fail(Sprintf("the arguments must be an object, not %s", kindName(args)));
  Value props = schema.Get("properties");
  // Required properties come first, so a missing one is reported ahead of an unknown or wrongly
  // typed one. Null counts as missing here, which leaves the null skip further down to optional
  // properties.
  for (const auto& key : schema.Get("required").Items()) {
    const Value* v = args.Member(key.Str());
    if (!v || v->IsUndefined() || v->Kind() == jsval::kNull)
      return Fail(Sprintf("missing property %q", key.Str()));
  }
  for (const auto& m : args.Members()) {
    if (m.val.IsUndefined()) continue;
    const Value* p = props.Member(m.key);
    if (!p) {
      // Only a boolean false closes the object; with the keyword absent or of another kind, an
      // unknown property passes unchecked.
      if (schema.Get("additionalProperties").Kind() == jsval::kBoolean &&
          !schema.Get("additionalProperties").Bool())
        return Fail(Sprintf("unexpected property %q", m.key));
      continue;
    }
    if (m.val.Kind() == jsval::kNull) continue;  // an optional property given as null is absent
    if (auto ok = checkValue(*p, m.val, Sprintf("property %q", m.key)); !ok) return ok;
  }
  return {};
}

}  // namespace fw::mcpserver
