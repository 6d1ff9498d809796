/*
 * Turns values into numbers, text and truth values by JavaScript's rules. ToNumber passes strings,
 * and arrays once jsStr has joined them, to StringToNumber. That trims the text, sends prefixed
 * integers to powerOfTwoBaseToDouble and checks the decimal grammar before calling
 * DecimalToDouble, which does not validate its input.
 */
#include "jsval/convert.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/encode.h"
#include "base/utf16.h"

namespace fw::jsval {

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// An integer in base 2, 8 or 16 written by digits of any length, to the nearest double (ties to even).
double powerOfTwoBaseToDouble(std::string_view digits, int bitsPerDigit) {
  std::size_t i = 0;
  while (i < digits.size() && digits[i] == '0') i++;
  // Only zeros were given; past this point digits[i] exists and is not zero.
  if (i == digits.size()) return 0;
  int first = HexDigitValue(digits[i]);
  // Counts the leading digit without its zero bits, so that the first bit gathered is a 1.
  // Hexadecimal 1F has 1 + 4 = 5 bits, not 8.
  int firstBits = 0;
  while ((first >> firstBits) != 0) firstBits++;
  const std::uint64_t totalBits =
      static_cast<std::uint64_t>(firstBits) + (digits.size() - i - 1) * bitsPerDigit;
  // Gather the top 64 bits and whether any bit below them is set.
  std::uint64_t top = 0;
  int taken = 0;
  bool sticky = false;
  auto push = [&](int digit, int bits) {
    for (int b = bits - 1; b >= 0; b--) {
      int bit = (digit >> b) & 1;
      if (taken < 64) {
        top = (top << 1) | static_cast<std::uint64_t>(bit);
        taken++;
      } else if (bit) {
        sticky = true;
      }
    }
  };
  push(first, firstBits);
  for (std::size_t k = i + 1; k < digits.size(); k++) {
    if (taken >= 64 && sticky) break;  // nothing further can change the result but its length
    push(HexDigitValue(digits[k]), bitsPerDigit);
  }
  // Here top holds the whole integer, and the conversion to double does the rounding.
  if (totalBits <= 64) return static_cast<double>(top);
  // Far past the largest double, which has 1024 bits; this also keeps the cast to int below in
  // range. Lengths from 1025 to 1100 become infinity in ldexp.
  if (totalBits > 1100) return std::numeric_limits<double>::infinity();
  std::uint64_t mant = top >> 11;
  // The low 11 bits are what a 53-bit mantissa cannot hold, and 0x400 is exactly half. For 2^64 +
  // 2^11, top is 2^63 + 2^10, so mant is 2^52 and rest is 0x400; with sticky false and mant even,
  // the result stays 2^64.
  std::uint64_t rest = top & 0x7FF;
  if (rest > 0x400 || (rest == 0x400 && (sticky || (mant & 1)))) mant++;
  return std::ldexp(static_cast<double>(mant), static_cast<int>(totalBits) - 53);
}

// digits ["." digits] | "." digits, with at least one digit, then an optional exponent.
bool isDecimalForm(std::string_view s) {
  std::size_t i = 0, n = s.size();
  std::size_t intDigits = 0, fracDigits = 0;
  while (i < n && isAsciiDigit(s[i])) i++, intDigits++;
  if (i < n && s[i] == '.') {
    i++;
    while (i < n && isAsciiDigit(s[i])) i++, fracDigits++;
  }
  // Lets "5." and ".5" through but refuses "." and "e5".
  if (intDigits + fracDigits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    std::size_t expDigits = 0;
    while (i < n && isAsciiDigit(s[i])) i++, expDigits++;
    if (expDigits == 0) return false;
  }
  return i == n;
}

}  // namespace

// A decimal number already known to have the form [+-]digits[.digits][e[+-]digits], correctly
// rounded. from_chars takes no "+" and leaves the value alone past the double's range, where strtod
// gives the infinity or zero the browser does.
double DecimalToDouble(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // The sign is applied last, so "-0" gives negative zero.
  if (ec == std::errc() && end == body.data() + body.size()) return neg ? -v : v;
  // Made on the first call and kept for the life of the process. A locale with a decimal comma
  // would otherwise make strtod stop at the point.
  static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  // strtod_l needs a terminating null, which a string_view does not promise. The copy keeps the
  // sign, so neg is not applied again.
  std::string z(s);
  return strtod_l(z.c_str(), nullptr, c);
}

double StringToNumber(std::string_view s) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::string_view t = JSTrimView(s);
  if (t.empty()) return 0;
  // A signed form such as "-0x10" does not match here and ends as NaN in the decimal check.
  if (t.size() >= 2 && t[0] == '0') {
    char p = t[1];
    int bits = (p == 'x' || p == 'X') ? 4 : (p == 'o' || p == 'O') ? 3 : (p == 'b' || p == 'B') ? 1 : 0;
    if (bits) {
      std::string_view digits = t.substr(2);
      if (digits.empty()) return kNaN;
      for (char c : digits) {
        int d = HexDigitValue(c);
        // With 3 bits the digits must be below 8, so "0o8" is NaN.
        if (d < 0 || d >= (1 << bits)) return kNaN;
      }
      return powerOfTwoBaseToDouble(digits, bits);
    }
  }
  std::string_view body = t;
  bool neg = false;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == "Infinity") return neg ? -kInf : kInf;
  // Without this check "12px" would reach strtod and come back as 12. A lone sign leaves body
  // empty and fails here too.
  if (!isDecimalForm(body)) return kNaN;
  return DecimalToDouble(t);
}

double ToNumber(const Value& v) {
  switch (v.Kind()) {
    case kUndefined:
      return NAN;
    case kNull:
      return 0;
    case kBoolean:
      return v.Bool() ? 1 : 0;
    case kNumber:
      return v.Num();
    case kString:
      return StringToNumber(v.Str());
    case kArray:
      // So [] is 0 through "", [5] is 5, and [1,2] is NaN because of its comma.
      return StringToNumber(jsStr(v));
    case kObject:
      return NAN;
  }
  return NAN;
}

std::string MemberString(const Value& v) {
  if (v.Kind() == kUndefined || v.Kind() == kNull) return "";
  return jsStr(v);
}

std::string jsStr(const Value& v) {
  switch (v.Kind()) {
    case kUndefined:
      return "undefined";
    case kNull:
      return "null";
    case kBoolean:
      return v.Bool() ? "true" : "false";
    case kNumber:
      return FormatNumber(v.Num());
    case kString:
      return v.Str();
    case kArray: {
      std::string out;
      bool first = true;
      for (const Value& item : v.Items()) {
        if (!first) out += ',';
        first = false;
        // Nested arrays are flattened by the recursion: [1,null,[2,3]] gives "1,,2,3".
        if (item.Kind() != kNull && !item.IsUndefined()) out += jsStr(item);
      }
      return out;
    }
    default:
      return "[object Object]";
  }
}

bool truthy(const Value& v) {
  switch (v.Kind()) {
    case kUndefined:
    case kNull:
      return false;
    case kBoolean:
      return v.Bool();
    case kNumber:
      // NaN compares unequal to 0, so it needs its own test; negative zero equals 0 and is false.
      return v.Num() != 0 && !std::isnan(v.Num());
    case kString:
      return !v.Str().empty();
    default:
      return true;
  }
}

bool nullish(const Value& v) { return v.Kind() == kUndefined || v.Kind() == kNull; }

}  // namespace fw::jsval
