/*
 * Lets C++ code get from loosely typed values the answers JavaScript would give. Callers hand in
 * raw members of an edit; the comparisons and lookups convert them first, mostly through text, and
 * report a missing element in the result, while the walks raise TypeFailure for a value they
 * cannot take. The functions build on each other: spread copies what entries lists, and indexOf
 * finds by strictEq. None of them keeps state between calls.
 */
#include "filmops/semantics.h"

#include <cmath>

#include "base/utf16.h"
#include "filmdoc/markup.h"
#include "filmdoc/tagtext.h"
#include "filmops/semantics_internal.h"
#include "jsval/convert.h"

namespace fw::filmops {

void typeError(std::string text) { throw TypeFailure{std::move(text)}; }

bool isText(const Value& v, std::string_view text) { return v.Kind() == jsval::kString && v.Str() == text; }

Value num(double n) { return Value::NewNumber(n); }
Value str(std::string s) { return Value::NewString(std::move(s)); }

bool strictEq(const Value& a, const Value& b) { return jsval::StrictEqual(a, b); }

bool isInteger(const Value& v) {
  return v.Kind() == jsval::kNumber && std::isfinite(v.Num()) && std::trunc(v.Num()) == v.Num();
}

// Arrays and objects become text first. Two texts then compare as text, so "10" is not greater
// than "9"; any other pair compares as numbers, so the text "10" is greater than the number 9.
bool jsGreater(const Value& a, const Value& b) {
  auto prim = [](const Value& v) {
    return v.Kind() == jsval::kArray || v.Kind() == jsval::kObject ? str(jsStr(v)) : v;
  };
  Value pa = prim(a), pb = prim(b);
  if (pa.Kind() == jsval::kString && pb.Kind() == jsval::kString) {
    // Byte order of UTF-8 is code point order, which differs from the browser's UTF-16 order for
    // characters above U+FFFF against U+E000..U+FFFF, so compare as UTF-16.
    return LessUTF16(pb.Str(), pa.Str());
  }
  double x = jsval::ToNumber(pa), y = jsval::ToNumber(pb);
  return x > y;  // false when either is NaN
}

double jsMin(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  // Zero and minus zero compare equal, so the sign bit decides: the smaller of the two is -0, and
  // jsMax picks 0.
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}

double jsMax(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

Element elementAt(const Value& container, const Value& key) {
  std::string text = jsStr(key);
  // The key is judged by its text, so "01", "-1" and "1.5" name no element, while "0" does.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return {};
  for (char c : text)
    if (c < '0' || c > '9') return {};
  // Any index past the length fails alike, so a long run of digits need not be read exactly.
  if (text.size() > 15) return {};
  // At most 15 digits get here, which an int64 holds, so stoll cannot throw.
  auto n = static_cast<std::int64_t>(std::stoll(text));
  if (n >= static_cast<std::int64_t>(container.Len())) return {};
  // A container that is no array can give a valid index with an undefined value, so the two
  // members are checked separately.
  return {container.Kind() == jsval::kArray ? container.Index(n) : Value(), n};
}

Value field(const Value& v, std::string_view key) {
  if (nullish(v)) {
    typeError("Cannot read properties of " + jsStr(v) + " (reading '" + std::string(key) + "')");
  }
  return v.Get(key);
}

std::vector<Entry> entries(const Value& v) {
  std::vector<Entry> out;
  switch (v.Kind()) {
    case jsval::kUndefined:
    case jsval::kNull:
      typeError("Cannot convert undefined or null to object");
    case jsval::kObject:
      for (auto& k : v.Keys()) out.push_back({k, v.Get(k)});
      break;
    case jsval::kArray: {
      const auto& items = v.Items();
      for (std::size_t i = 0; i < items.size(); i++) out.push_back({std::to_string(i), items[i]});
      break;
    }
    // Splits by UTF-16 unit, unlike iterate, which goes by code point: one emoji above U+FFFF
    // gives two entries here and one item there.
    case jsval::kString: {
      std::u16string u = ToUTF16(v.Str());
      for (std::size_t i = 0; i < u.size(); i++) {
        std::uint32_t c = u[i];
        // A unit alone cannot be written as UTF-8: half of a surrogate pair becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        std::string one;
        AppendRune(one, c);
        out.push_back({std::to_string(i), str(std::move(one))});
      }
      break;
    }
    default:
      break;
  }
  return out;
}

Value spread(const Value& v) {
  Value out = Value::NewObject();
  if (nullish(v)) return out;
  for (auto& e : entries(v)) out.Set(e.key, e.val);
  return out;
}

jsval::Array iterate(const Value& v) {
  if (v.Kind() == jsval::kArray) return v.Items();
  if (v.Kind() != jsval::kString) typeError(jsStr(v) + " is not iterable");
  jsval::Array out;
  const std::string& s = v.Str();
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    std::uint32_t r = DecodeRune(s, i, &len);
    i += len;
    std::string one;
    AppendRune(one, r);
    out.push_back(str(std::move(one)));
  }
  return out;
}

std::int64_t indexOf(const Value& list, const Value& v) {
  if (list.Kind() != jsval::kArray) return -1;
  const auto& items = list.Items();
  for (std::size_t i = 0; i < items.size(); i++)
    if (strictEq(items[i], v)) return static_cast<std::int64_t>(i);
  return -1;
}

}  // namespace fw::filmops
