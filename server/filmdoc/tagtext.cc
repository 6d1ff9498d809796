#include "filmdoc/tagtext.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "base/format.h"
#include "base/utf16.h"
#include "filmdoc/markup.h"
#include "filmdoc/markup_internal.h"
#include "filmdoc/tagtext_internal.h"
#include "filmdoc/typed.h"
#include "jsval/convert.h"

namespace fw::filmdoc {

using jsval::Value;

TypeError::TypeError(std::string message) : message_(std::move(message)), text_("filmdoc: " + message_) {}

void throwType(std::string message) { throw TypeError(std::move(message)); }

namespace {

// The UTF-16 units of a text, each as a one-unit string; either half of a pair reads as U+FFFD.
template <class F>
void eachUnit(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    std::uint32_t r = DecodeRune(s, i, &len);
    if (r > 0xFFFF) {
      if (!f("\xEF\xBF\xBD")) return;
      if (!f("\xEF\xBF\xBD")) return;
    } else {
      std::string one;
      AppendRune(one, r);
      if (!f(one)) return;
    }
    i += len;
  }
}

std::size_t units16(std::string_view s) { return Utf16Len(s); }

bool isAddress(std::string_view s) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !alpha(s[0])) return false;
  for (std::size_t i = 1; i < s.size(); i++) {
    char c = s[i];
    if (c == ':') return true;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-') return false;
  }
  return false;
}

// Numbers and keys of the allowed forms hold no double quote; any other text that does would end
// the attribute value and write markup of its own, so it is refused rather than written.
void refuseQuote(std::string_view what, std::string_view text) {
  if (text.find('"') != std::string::npos)
    throwType(Sprintf("%s %s holds a double quote and cannot be written in a tag", what, Quote(text)));
}

// A tag's bytes gathered on the stack and handed to the output string a few hundred at a time: most
// pieces of a tag are a few bytes long, and a string append of its own costs more than the piece.
// finish() hands over what is left; a buffer dropped without it (a TypeError on the way) loses its
// bytes, which the writer discards in any case.
class TagBuf {
 public:
  static constexpr std::size_t kCap = 512;

  explicit TagBuf(std::string& out) : out_(out) {}
  TagBuf(const TagBuf&) = delete;
  TagBuf& operator=(const TagBuf&) = delete;

  // Room for k more bytes (k <= kCap), to be written from the pointer returned and kept with keep().
  char* room(std::size_t k) {
    if (kCap - n_ < k) [[unlikely]]
      spill();
    return buf_ + n_;
  }
  void keep(char* end) { n_ = static_cast<std::size_t>(end - buf_); }

  [[gnu::always_inline]] TagBuf& operator+=(char c) {
    *room(1) = c;
    n_++;
    return *this;
  }
  // Inlined, so a literal's copy is a move or two of known size.
  [[gnu::always_inline]] TagBuf& operator+=(std::string_view s) {
    if (s.size() > kCap - n_) [[unlikely]] {
      spill();
      if (s.size() > kCap) {
        out_ += s;
        return *this;
      }
    }
    std::memcpy(buf_ + n_, s.data(), s.size());
    n_ += s.size();
    return *this;
  }

  // The output string with every byte so far in it, for writers that append to it directly.
  std::string& finish() {
    spill();
    return out_;
  }

 private:
  // Kept out of line, so the writers that call room() stay small.
  [[gnu::noinline]] void spill() {
    out_.append(buf_, n_);
    n_ = 0;
  }

  std::string& out_;
  std::size_t n_ = 0;
  char buf_[kCap];
};

// Which bytes an escaping replaces, and with what.
struct Escapes {
  std::array<std::uint8_t, 256> slot{};  // 1 + the place of the byte's replacement; 0 keeps it
  std::array<std::string_view, 5> with{};
  std::array<char, 5> bytes{};
  std::size_t count = 0;

  // Whether any of the eight bytes of w is one to replace.
  constexpr bool anyIn(std::uint64_t w) const {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    std::uint64_t found = 0;
    for (std::size_t i = 0; i < count; i++) {
      std::uint64_t x = w ^ (kOnes * static_cast<unsigned char>(bytes[i]));
      found |= (x - kOnes) & ~x & kHighs;  // nonzero exactly when some byte of x is zero
    }
    return found != 0;
  }
};

constexpr Escapes escapesOf(std::initializer_list<std::pair<char, std::string_view>> subs) {
  Escapes e;
  for (const auto& [c, r] : subs) {
    e.with[e.count] = r;
    e.bytes[e.count] = c;
    e.slot[static_cast<unsigned char>(c)] = static_cast<std::uint8_t>(++e.count);
  }
  return e;
}

constexpr Escapes kAttrEscapes = escapesOf({{'&', "&amp;"}, {'"', "&quot;"}});
constexpr Escapes kSingleEscapes = escapesOf({{'&', "&amp;"}, {'\'', "&#39;"}});
constexpr Escapes kPathEscapes = escapesOf({{'%', "%25"}, {'#', "%23"}, {'?', "%3F"}});
// A path's escapes for its place in an address, then the double-quoted attribute's own.
constexpr Escapes kPathAttrEscapes =
    escapesOf({{'%', "%25"}, {'#', "%23"}, {'?', "%3F"}, {'&', "&amp;"}, {'"', "&quot;"}});
constexpr std::size_t kLongestEscape = 6;

// s with E's replacements, eight bytes at a time while none of them is one to replace.
template <const Escapes& E>
void appendEscaped(std::string_view s, TagBuf& out) {
  constexpr std::size_t kChunk = TagBuf::kCap / kLongestEscape;
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(end - p), kChunk);
    char* o = out.room(n * kLongestEscape);
    const char* stop = p + n;
    while (p < stop) {
      if (stop - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (!E.anyIn(w)) {
          std::memcpy(o, &w, 8);
          o += 8;
          p += 8;
          continue;
        }
      }
      std::uint8_t k = E.slot[static_cast<unsigned char>(*p++)];
      if (k == 0) {
        *o++ = p[-1];
      } else {
        std::string_view r = E.with[k - 1];
        std::memcpy(o, r.data(), r.size());
        o += r.size();
      }
    }
    out.keep(o);
  }
}

void appendEscapedAttr(std::string_view s, TagBuf& out) { appendEscaped<kAttrEscapes>(s, out); }
void appendEscapedSingle(std::string_view s, TagBuf& out) { appendEscaped<kSingleEscapes>(s, out); }

void appendAttrName(std::string_view name, TagBuf& out) {
  if (!safeAttrName(name)) throwType(Sprintf("attribute name %s cannot be written in a tag", Quote(name)));
  out += name;
}

bool isNumber(const Value& v, double n) { return v.Kind() == jsval::kNumber && v.Num() == n; }

// String(x), appended.
void appendNumber(double x, TagBuf& out);

// jsStr(v), appended.
void appendJsStr(const Value& v, TagBuf& out) {
  switch (v.Kind()) {
    case jsval::kUndefined:
      out += "undefined";
      return;
    case jsval::kNull:
      out += "null";
      return;
    case jsval::kBoolean:
      out += v.Bool() ? "true" : "false";
      return;
    case jsval::kNumber:
      appendNumber(v.Num(), out);
      return;
    case jsval::kString:
      out += v.Str();
      return;
    case jsval::kArray: {
      bool first = true;
      for (const Value& item : v.Items()) {
        if (!first) out += ',';
        first = false;
        if (!nullish(item)) appendJsStr(item, out);
      }
      return;
    }
    case jsval::kObject:
      out += "[object Object]";
      return;
  }
}

// jsStr(v) escaped for a double-quoted attribute. Only strings and lists can hold a byte to escape.
void appendEscapedJsStr(const Value& v, TagBuf& out) {
  if (v.Kind() == jsval::kString) {
    appendEscapedAttr(v.Str(), out);
  } else if (v.Kind() == jsval::kArray) {
    appendEscapedAttr(jsStr(v), out);
  } else {
    appendJsStr(v, out);
  }
}

}  // namespace

Value jsLength(const Value& v) {
  switch (v.Kind()) {
    case jsval::kString:
      return Value::NewNumber(static_cast<double>(units16(v.Str())));
    case jsval::kArray:
      return Value::NewNumber(static_cast<double>(v.Len()));
    case jsval::kObject:
      return v.Get("length");
    default:
      return Value();
  }
}

Value jsIndex(const Value& v, std::int64_t i) {
  switch (v.Kind()) {
    case jsval::kString: {
      Value out;
      std::int64_t at = 0;
      eachUnit(v.Str(), [&](const std::string& unit) {
        if (at++ == i) {
          out = Value::NewString(unit);
          return false;
        }
        return true;
      });
      return out;
    }
    case jsval::kArray:
      return v.Index(i);
    case jsval::kObject:
      return v.Get(std::to_string(i));
    default:
      return Value();
  }
}

std::vector<Entry> entries(const Value& v) {
  std::vector<Entry> out;
  switch (v.Kind()) {
    case jsval::kString: {
      std::size_t i = 0;
      eachUnit(v.Str(), [&](const std::string& unit) {
        out.push_back({std::to_string(i++), Value::NewString(unit)});
        return true;
      });
      break;
    }
    case jsval::kArray: {
      std::size_t i = 0;
      for (const Value& item : v.Items()) out.push_back({std::to_string(i++), item});
      break;
    }
    case jsval::kObject:
      for (auto& k : v.Keys()) out.push_back({k, v.Get(k)});
      break;
    default:
      break;
  }
  return out;
}

bool attrQuoted(const Value& v) {
  switch (v.Kind()) {
    case jsval::kUndefined:
      throwType("Cannot read properties of undefined (reading 'includes')");
    case jsval::kNull:
      throwType("Cannot read properties of null (reading 'includes')");
    case jsval::kString:
      return v.Str().find('"') != std::string::npos;
    case jsval::kArray:
      for (const Value& item : v.Items())
        if (item.Kind() == jsval::kString && item.Str() == "\"") return true;
      return false;
    default:
      throwType("v.includes is not a function");
  }
}

std::string escapeAttr(std::string_view s) {
  std::string out;
  TagBuf b(out);
  appendEscapedAttr(s, b);
  b.finish();
  return out;
}

std::string escapeSingle(std::string_view s) {
  std::string out;
  TagBuf b(out);
  appendEscapedSingle(s, b);
  b.finish();
  return out;
}

namespace {

// srcHref's refusals of a src it cannot escape as a path.
void refusePathOf(const Value& src) {
  if (src.Kind() == jsval::kUndefined) throwType("Cannot read properties of undefined (reading 'replace')");
  if (src.Kind() == jsval::kNull) throwType("Cannot read properties of null (reading 'replace')");
  if (src.Kind() != jsval::kString) throwType("src.replace is not a function");
}

}  // namespace

std::string srcHref(const Value& src) {
  std::string text = jsStr(src);
  if (isAddress(text)) return text;
  refusePathOf(src);
  std::string out;
  TagBuf b(out);
  appendEscaped<kPathEscapes>(text, b);
  b.finish();
  return out;
}

std::string toFixed(int digits, double x) {
  if (!std::isfinite(x) || std::fabs(x) >= 1e21) return jsval::FormatNumber(x);
  using u128 = unsigned __int128;
  auto bits = std::bit_cast<std::uint64_t>(x);
  bool negative = x < 0;
  int expField = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mant = bits & ((std::uint64_t{1} << 52) - 1);
  int e;
  if (expField == 0) {
    e = -1074;
  } else {
    mant |= std::uint64_t{1} << 52;
    e = expField - 1075;
  }
  // x is exactly mant * 2^e; N is the nearest whole number to x * 10^digits, halves going up.
  u128 scale = 1;
  for (int i = 0; i < digits; i++) scale *= 10;
  u128 p = scale * mant;
  u128 n;
  if (e >= 0) {
    n = p << e;
  } else if (-e > 120) {
    n = 0;
  } else {
    int s = -e;
    u128 q = p >> s;
    u128 r = p - (q << s);
    u128 half = u128{1} << (s - 1);
    n = r >= half ? q + 1 : q;
  }
  std::string d;
  if (n == 0) d = "0";
  while (n > 0) {
    d.insert(d.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  }
  if (digits == 0) return (negative ? "-" : "") + d;
  while (d.size() < static_cast<std::size_t>(digits) + 1) d.insert(d.begin(), '0');
  std::string out = negative ? "-" : "";
  out.append(d, 0, d.size() - digits);
  out += '.';
  out.append(d, d.size() - digits, digits);
  return out;
}

namespace {

// Below this, |x| * 1000 rounds to a whole number of at most 10^15, whose thousandths are the
// shortest digits of the double nearest them.
constexpr double kFastFixedBelow = 1e12;

// The whole number nearest a * 1000, halves going up, exact on the double's own value, for
// 0 <= a < kFastFixedBelow (toFixed(3)'s rounding of |x|). a is exactly m * 2^-s with m < 2^53, so
// m * 1000 < 2^63 fits 64 bits, and below 2^40, s >= 13.
std::uint64_t thousandths(double a) {
  auto bits = std::bit_cast<std::uint64_t>(a);
  int expField = static_cast<int>(bits >> 52);
  if (expField == 0) return 0;  // zero or subnormal: far below half a thousandth
  std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  int s = 1075 - expField;
  if (s >= 64) return 0;  // a * 1000 < 2^63 * 2^-64 = 1/2
  std::uint64_t p = m * 1000;
  std::uint64_t q = p >> s;
  std::uint64_t r = p & ((std::uint64_t{1} << s) - 1);
  return q + (r >= (std::uint64_t{1} << (s - 1)) ? 1 : 0);
}

// What toFixed(3) reads back as, by way of its text.
double fixed3Text(double x) {
  std::string t = toFixed(3, x);
  double out = 0;
  const char* b = t.data();
  if (*b == '-') b++;
  std::from_chars(b, t.data() + t.size(), out);
  return t[0] == '-' ? -out : out;
}

// String(n / 1000) with the sign toFixed gave, for n <= 10^15. Such a quotient has at most 15
// significant digits, and a double read from 15 digits or fewer writes back as the same digits,
// so the shortest text is the thousandths with their trailing zeros dropped. A negative that
// rounds to 0 reads back as -0, which prints as "0".
void appendThousandths(std::uint64_t n, bool negative, TagBuf& out) {
  char* o = out.room(24);
  if (negative && n != 0) *o++ = '-';
  std::uint64_t whole = n / 1000;
  if (whole < 10) {  // most film numbers: seconds and pixels
    *o++ = static_cast<char>('0' + whole);
  } else if (whole < 100) {
    *o++ = static_cast<char>('0' + whole / 10);
    *o++ = static_cast<char>('0' + whole % 10);
  } else {
    o = std::to_chars(o, o + 16, whole).ptr;
  }
  auto frac = static_cast<unsigned>(n % 1000);
  if (frac != 0) {
    *o++ = '.';
    *o++ = static_cast<char>('0' + frac / 100);
    if (frac % 100 != 0) {
      *o++ = static_cast<char>('0' + frac / 10 % 10);
      if (frac % 10 != 0) *o++ = static_cast<char>('0' + frac % 10);
    }
  }
  out.keep(o);
}

// A number that is the double nearest some n / 1000 (film numbers mostly are) prints as those
// thousandths; any other goes the general way.
void appendNumber(double x, TagBuf& out) {
  double a = std::fabs(x);
  if (a < kFastFixedBelow) {
    std::uint64_t n = thousandths(a);
    if (static_cast<double>(n) / 1000.0 == a) {
      appendThousandths(n, x < 0, out);
      return;
    }
  }
  out += jsval::FormatNumber(x);
}

// toFixedOf(arg, v), appended.
void appendFixedOf(std::string_view arg, const Value& v, TagBuf& out) {
  if (v.Kind() != jsval::kNumber) {
    if (v.Kind() == jsval::kUndefined) throwType("Cannot read properties of undefined (reading 'toFixed')");
    if (v.Kind() == jsval::kNull) throwType("Cannot read properties of null (reading 'toFixed')");
    throwType(std::string(arg) + ".toFixed is not a function");
  }
  double x = v.Num();
  double a = std::fabs(x);
  if (a < kFastFixedBelow) {
    appendThousandths(thousandths(a), x < 0, out);
    return;
  }
  out += jsval::FormatNumber(fixed3(x));
}

void appendNum(const Value& v, TagBuf& out) { appendFixedOf("n", v, out); }
void appendPx(const Value& v, TagBuf& out) { appendFixedOf("v", v, out); }

}  // namespace

double fixed3(double x) {
  double a = std::fabs(x);
  if (a < kFastFixedBelow) {
    // Both whole numbers are exact below 2^53, so the one division is the correctly rounded quotient.
    double q = static_cast<double>(thousandths(a)) / 1000.0;
    return x < 0 ? -q : q;
  }
  if (!std::isfinite(x) || a >= 1e21) return x;
  return fixed3Text(x);
}

std::string toFixedOf(std::string_view arg, const Value& v) {
  std::string out;
  TagBuf b(out);
  appendFixedOf(arg, v, b);
  b.finish();
  return out;
}

std::string num(const Value& v) { return toFixedOf("n", v); }
std::string px(const Value& v) { return toFixedOf("v", v); }

namespace {

// The ASCII bytes an attribute name may hold: no control, space, quote, "/", "=", "<" or ">".
constexpr std::array<bool, 128> kNameBytes = [] {
  std::array<bool, 128> ok{};
  for (int c = 0x21; c < 0x7F; c++) ok[c] = true;
  for (char c : {'"', '\'', '/', '=', '<', '>'}) ok[static_cast<unsigned char>(c)] = false;
  return ok;
}();

}  // namespace

bool safeAttrName(std::string_view name) {
  if (name.empty()) return false;
  std::size_t n16 = 0;
  for (std::size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (!kNameBytes[c]) return false;
      n16++;
      i++;
      continue;
    }
    std::size_t len;
    std::uint32_t r = DecodeRune(name, i, &len);
    if (r < 0x20 || r == 0x7F || IsJSSpace(r) || r == '"' || r == '\'' || r == '/' || r == '=' || r == '<' ||
        r == '>')
      return false;
    n16 += r > 0xFFFF ? 2 : 1;
    i += len;
  }
  return n16 <= 256;
}

namespace {

const Value kNone;

// A member read in place (undefined when there is none), for a tag written from a value it reads only.
const Value& memberOf(const Value& v, std::string_view name) {
  const Value* m = v.Member(name);
  return m ? *m : kNone;
}

// The element name of a clip, by its kind.
std::string_view clipElement(const Value& clip) {
  std::string_view kind = KindOfView(clip);
  if (kind == "page") return "iframe";
  if (kind == "video") return "video";
  if (kind == "still") return "img";
  if (kind == "sound") return "audio";
  return "undefined";
}

// jsStr(v) written as it is into an attribute, refused when it holds a double quote.
void appendUnquoted(std::string_view what, const Value& v, TagBuf& out) {
  if (v.Kind() == jsval::kNumber) {
    appendNumber(v.Num(), out);
    return;
  }
  if (v.Kind() == jsval::kString) {
    refuseQuote(what, v.Str());
    out += v.Str();
    return;
  }
  std::string t = jsStr(v);
  refuseQuote(what, t);
  out += t;
}

// One of Object.entries(attrs) as an attribute, single-quoted when the value holds a double quote.
void appendAttrEntry(std::string_view key, const Value& val, TagBuf& out) {
  out += ' ';
  bool quoted = attrQuoted(val);
  appendAttrName(key, out);
  if (quoted) {
    if (val.Kind() != jsval::kString) throwType("v.replace is not a function");
    out += "='";
    appendEscapedSingle(val.Str(), out);
    out += '\'';
  } else {
    out += "=\"";
    appendEscapedJsStr(val, out);
    out += '"';
  }
}

// Each of Object.entries(v), read in place when v is an object whose key order is its insertion
// order (no member name is an array index), as film attrs always are.
template <class F>
void eachEntry(const Value& v, F&& f) {
  if (v.Kind() == jsval::kObject) {
    bool inOrder = true;
    for (const auto& k : v.InsertionKeys()) {
      if (jsval::IsArrayIndex(k)) {
        inOrder = false;
        break;
      }
    }
    if (inOrder) {
      for (const auto& k : v.InsertionKeys()) f(k, memberOf(v, k));
      return;
    }
  } else if (nullish(v)) {
    return;
  }
  for (const Entry& e : entries(v)) f(e.key, e.val);
}

// The src attribute: the file's text (escaped as a path, or as an address), then its "#t=" seconds.
void appendSrcAttr(const Value& clip, std::string_view href, bool path, TagBuf& out) {
  out += " src=\"";
  if (path)
    appendEscaped<kPathAttrEscapes>(href, out);
  else
    appendEscapedAttr(href, out);
  const Value& time = memberOf(clip, "time");
  if (truthy(time)) {
    out += "#t=";  // the numbers hold nothing to escape
    if (time.Kind() == jsval::kArray) {
      const jsval::Array& items = time.Items();
      appendNum(items.empty() ? kNone : items[0], out);
      if (items.size() == 2) {
        out += ',';
        appendNum(items[1], out);
      }
    } else {
      appendNum(jsIndex(time, 0), out);
      if (isNumber(jsLength(time), 2)) {
        out += ',';
        appendNum(jsIndex(time, 1), out);
      }
    }
  }
  out += '"';
}

// at, speed and volume, each left out at its default (a volume of 0 is written as muted).
void appendTimingAttrs(const Value& clip, TagBuf& out) {
  const Value& at = memberOf(clip, "at");
  if (truthy(at)) {
    out += " at=\"";
    appendNum(at, out);
    out += '"';
  }
  const Value& speed = memberOf(clip, "speed");
  if (!nullish(speed) && !isNumber(speed, 1)) {
    out += " speed=\"";
    appendUnquoted("speed", speed, out);
    out += '"';
  }
  const Value& volume = memberOf(clip, "volume");
  if (isNumber(volume, 0)) {
    out += " muted";
  } else if (!nullish(volume) && !isNumber(volume, 1)) {
    out += " volume=\"";
    appendUnquoted("volume", volume, out);
    out += '"';
  }
}

void appendSizeAttr(const Value& clip, TagBuf& out) {
  const Value& size = memberOf(clip, "size");
  if (!truthy(size)) return;
  const Value& w = memberOf(size, "w");
  const Value& h = memberOf(size, "h");
  auto plain = [](const Value& v) { return v.Kind() != jsval::kString && v.Kind() != jsval::kArray; };
  out += " size=\"";
  if (plain(w) && plain(h)) {  // no text of theirs can hold a quote
    appendJsStr(w, out);
    out += 'x';
    appendJsStr(h, out);
  } else {
    std::string t = jsStr(w);
    t += 'x';
    t += jsStr(h);
    refuseQuote("size", t);
    out += t;
  }
  out += '"';
}

// The box as the start of a style attribute (numbers, nothing to escape); whether it wrote one.
bool appendBoxStyle(const Value& clip, TagBuf& out) {
  const Value& box = memberOf(clip, "box");
  if (!truthy(box)) return false;
  out += " style=\"left: ";
  appendPx(memberOf(box, "x"), out);  // x before y: their errors come in this order
  out += "px; top: ";
  appendPx(memberOf(box, "y"), out);
  out += "px";
  const Value& w = memberOf(box, "w");
  const Value& h = memberOf(box, "h");
  const Value& r = memberOf(box, "r");
  if (!nullish(w)) {
    out += "; width: ";
    appendPx(w, out);
    out += "px";
  }
  if (!nullish(h)) {
    out += "; height: ";
    appendPx(h, out);
    out += "px";
  }
  if (truthy(r)) {
    out += "; rotate: ";
    appendPx(r, out);
    out += "deg";
  }
  return true;
}

// style: the box's place, then the clip's own style text.
void appendStyleAttr(const Value& clip, TagBuf& out) {
  bool styled = appendBoxStyle(clip, out);
  const Value& css = memberOf(clip, "style");
  if (truthy(css)) {
    std::string cssText;
    std::string_view text;
    if (css.Kind() == jsval::kString) {
      text = css.Str();
    } else {
      cssText = jsStr(css);
      text = cssText;
    }
    if (styled) {
      out += "; ";
      appendEscapedAttr(text, out);
    } else if (!text.empty()) {
      styled = true;
      out += " style=\"";
      appendEscapedAttr(text, out);
    }
  }
  if (styled) out += '"';
}

void appendOverridesAttr(const Value& clip, TagBuf& out) {
  const Value& overrides = memberOf(clip, "overrides");
  if (overrides.Kind() == jsval::kArray ? overrides.Len() == 0
                                        : nullish(overrides) || !truthy(jsLength(overrides)))
    return;
  out += " overrides='";
  // The JSON text is written in place, and escaped afterwards only when it holds a byte to escape.
  std::string& whole = out.finish();
  std::size_t from = whole.size();
  jsval::StringifyTo(overrides, whole);
  std::string_view json = std::string_view(whole).substr(from);
  std::size_t bad = std::min(json.find('&'), json.find('\''));
  if (bad != std::string_view::npos) {
    bad += from;
    std::string tail = whole.substr(bad);
    whole.resize(bad);
    appendEscapedSingle(tail, out);
  }
  out += '\'';
}

}  // namespace

// Reads each member in place and writes straight into out. The TypeErrors come in the order the
// browser's writer raises them: src, time, at, speed, volume, size, box x, y, w, h, r, then attrs.
// When one is raised, out may hold part of the tag.
void appendClipTag(const Value& clip, std::string& to) {
  TagBuf out(to);
  const Value& src = memberOf(clip, "src");
  std::string_view tag = clipElement(clip);
  // The src's text, and whether it is escaped as a path or written as an address.
  std::string held;
  std::string_view href;
  bool path = false;
  if (src.Kind() == jsval::kString) {
    href = src.Str();
    path = !isAddress(href);
  } else {
    held = jsStr(src);
    if (!isAddress(held)) refusePathOf(src);
    href = held;
  }
  out += '<';
  out += tag;
  const Value& id = memberOf(clip, "id");
  if (truthy(id)) {
    out += " id=\"";
    appendEscapedJsStr(id, out);
    out += '"';
  }
  appendSrcAttr(clip, href, path, out);
  appendTimingAttrs(clip, out);
  appendSizeAttr(clip, out);
  const Value& cls = memberOf(clip, "class");
  if (truthy(cls)) {
    out += " class=\"";
    appendEscapedJsStr(cls, out);
    out += '"';
  }
  appendStyleAttr(clip, out);
  appendOverridesAttr(clip, out);
  eachEntry(memberOf(clip, "attrs"),
            [&](std::string_view key, const Value& val) { appendAttrEntry(key, val, out); });
  out += '>';
  if (tag != "img") {  // a void element
    out += "</";
    out += tag;
    out += '>';
  }
  out.finish();
}

std::string clipTag(const Value& clip) {
  std::string out;
  appendClipTag(clip, out);
  return out;
}

void appendSectionTag(const Value& track, std::string& to) {
  TagBuf out(to);
  out += "<section";
  eachEntry(memberOf(track, "attrs"), [&](std::string_view key, const Value& val) {
    out += ' ';
    appendAttrName(key, out);
    out += "=\"";
    appendEscapedJsStr(val, out);
    out += '"';
  });
  for (const char* flag : {"hidden", "muted", "locked"}) {
    if (truthy(memberOf(track, flag))) {
      out += ' ';
      out += flag;
    }
  }
  out += '>';
  out.finish();
}

std::string sectionTag(const Value& track) {
  std::string out;
  appendSectionTag(track, out);
  return out;
}

std::string viewportTag(const Value& stage) {
  std::string w = jsStr(stage.Get("w")), h = jsStr(stage.Get("h"));
  refuseQuote("stage width", w);
  refuseQuote("stage height", h);
  return "<meta name=\"viewport\" content=\"width=" + w + ", height=" + h + "\">";
}

}  // namespace fw::filmdoc
