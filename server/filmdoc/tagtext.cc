#include "filmdoc/tagtext.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/format.h"
#include "base/utf16.h"
#include "filmdoc/typed.h"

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

bool jsSpace(std::uint32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) ||
         r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000 || r == 0xFEFF;
}

// Numbers and keys of the allowed forms hold no double quote; any other text that does would end
// the attribute value and write markup of its own, so it is refused rather than written.
void refuseQuote(std::string_view what, const std::string& text) {
  if (text.find('"') != std::string::npos)
    throwType(Sprintf("%s %s holds a double quote and cannot be written in a tag", what, Quote(text)));
}

void appendAttrName(std::string_view name, std::string& out) {
  if (!safeAttrName(name)) throwType(Sprintf("attribute name %s cannot be written in a tag", Quote(name)));
  out += name;
}

void appendEscapedAttr(std::string_view s, std::string& out) {
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
}

void appendEscapedSingle(std::string_view s, std::string& out) {
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '\'')
      out += "&#39;";
    else
      out += c;
  }
}

bool isNumber(const Value& v, double n) { return v.Kind() == jsval::kNumber && v.Num() == n; }

}  // namespace

std::string jsStr(const Value& v) {
  switch (v.Kind()) {
    case jsval::kUndefined:
      return "undefined";
    case jsval::kNull:
      return "null";
    case jsval::kBoolean:
      return v.Bool() ? "true" : "false";
    case jsval::kNumber:
      return jsval::FormatNumber(v.Num());
    case jsval::kString:
      return v.Str();
    case jsval::kArray: {
      std::string out;
      bool first = true;
      for (const Value& item : v.Items()) {
        if (!first) out += ',';
        first = false;
        if (!nullish(item)) out += jsStr(item);
      }
      return out;
    }
    case jsval::kObject:
      return "[object Object]";
  }
  return "";
}

bool truthy(const Value& v) {
  switch (v.Kind()) {
    case jsval::kUndefined:
    case jsval::kNull:
      return false;
    case jsval::kBoolean:
      return v.Bool();
    case jsval::kNumber:
      return v.Num() != 0 && !std::isnan(v.Num());
    case jsval::kString:
      return !v.Str().empty();
    default:
      return true;
  }
}

bool nullish(const Value& v) { return v.Kind() == jsval::kUndefined || v.Kind() == jsval::kNull; }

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
  out.reserve(s.size());
  appendEscapedAttr(s, out);
  return out;
}

std::string escapeSingle(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscapedSingle(s, out);
  return out;
}

std::string srcHref(const Value& src) {
  std::string text = jsStr(src);
  if (isAddress(text)) return text;
  if (src.Kind() == jsval::kUndefined) throwType("Cannot read properties of undefined (reading 'replace')");
  if (src.Kind() == jsval::kNull) throwType("Cannot read properties of null (reading 'replace')");
  if (src.Kind() != jsval::kString) throwType("src.replace is not a function");
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%')
      out += "%25";
    else if (c == '#')
      out += "%23";
    else if (c == '?')
      out += "%3F";
    else
      out += c;
  }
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

double fixed3(double x) {
  if (!std::isfinite(x) || std::fabs(x) >= 1e21) return x;
  std::string t = toFixed(3, x);
  double out = 0;
  const char* b = t.data();
  if (*b == '-') b++;
  std::from_chars(b, t.data() + t.size(), out);
  return t[0] == '-' ? -out : out;
}

std::string toFixedOf(std::string_view arg, const Value& v) {
  if (v.Kind() == jsval::kUndefined) throwType("Cannot read properties of undefined (reading 'toFixed')");
  if (v.Kind() == jsval::kNull) throwType("Cannot read properties of null (reading 'toFixed')");
  if (v.Kind() != jsval::kNumber) throwType(std::string(arg) + ".toFixed is not a function");
  return jsval::FormatNumber(fixed3(v.Num()));
}

std::string num(const Value& v) { return toFixedOf("n", v); }
std::string px(const Value& v) { return toFixedOf("v", v); }

bool safeAttrName(std::string_view name) {
  if (name.empty()) return false;
  std::size_t n16 = 0;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len;
    std::uint32_t r = DecodeRune(name, i, &len);
    if (r < 0x20 || r == 0x7F || jsSpace(r) || r == '"' || r == '\'' || r == '/' || r == '=' || r == '<' ||
        r == '>')
      return false;
    n16 += r > 0xFFFF ? 2 : 1;
    i += len;
  }
  return n16 <= 256;
}

// A member read in place (undefined when there is none), for a tag written from a value it reads only.
static const Value& memberOf(const Value& v, std::string_view name) {
  static const Value none;
  const Value* m = v.Member(name);
  return m ? *m : none;
}

void appendClipTag(const Value& clip, std::string& out) {
  std::string kind = KindOf(clip);
  const char* tag = kind == "page"    ? "iframe"
                    : kind == "video" ? "video"
                    : kind == "still" ? "img"
                    : kind == "sound" ? "audio"
                                      : "undefined";
  std::string src = srcHref(memberOf(clip, "src"));
  const Value& time = memberOf(clip, "time");
  if (truthy(time)) {
    src += "#t=";
    src += num(jsIndex(time, 0));
    if (isNumber(jsLength(time), 2)) {
      src += ',';
      src += num(jsIndex(time, 1));
    }
  }
  out += '<';
  out += tag;
  const Value& id = memberOf(clip, "id");
  if (truthy(id)) {
    out += " id=\"";
    appendEscapedAttr(jsStr(id), out);
    out += '"';
  }
  out += " src=\"";
  appendEscapedAttr(src, out);
  out += '"';
  const Value& at = memberOf(clip, "at");
  if (truthy(at)) {
    out += " at=\"";
    out += num(at);
    out += '"';
  }
  const Value& speed = memberOf(clip, "speed");
  if (!nullish(speed) && !isNumber(speed, 1)) {
    std::string t = jsStr(speed);
    refuseQuote("speed", t);
    out += " speed=\"" + t + '"';
  }
  const Value& volume = memberOf(clip, "volume");
  if (isNumber(volume, 0)) {
    out += " muted";
  } else if (!nullish(volume) && !isNumber(volume, 1)) {
    std::string t = jsStr(volume);
    refuseQuote("volume", t);
    out += " volume=\"" + t + '"';
  }
  const Value& size = memberOf(clip, "size");
  if (truthy(size)) {
    std::string t = jsStr(size.Get("w")) + "x" + jsStr(size.Get("h"));
    refuseQuote("size", t);
    out += " size=\"" + t + '"';
  }
  const Value& cls = memberOf(clip, "class");
  if (truthy(cls)) {
    out += " class=\"";
    appendEscapedAttr(jsStr(cls), out);
    out += '"';
  }
  std::string style;
  const Value& box = memberOf(clip, "box");
  if (truthy(box)) {
    style += "left: " + px(box.Get("x"));  // x before y: their errors come in this order
    style += "px; top: " + px(box.Get("y")) + "px";
    const Value& w = memberOf(box, "w");
    const Value& h = memberOf(box, "h");
    const Value& r = memberOf(box, "r");
    if (!nullish(w)) style += "; width: " + px(w) + "px";
    if (!nullish(h)) style += "; height: " + px(h) + "px";
    if (truthy(r)) style += "; rotate: " + px(r) + "deg";
  }
  const Value& css = memberOf(clip, "style");
  if (truthy(css)) {
    if (!style.empty()) style += "; ";
    style += jsStr(css);
  }
  if (!style.empty()) {
    out += " style=\"";
    appendEscapedAttr(style, out);
    out += '"';
  }
  const Value& overrides = memberOf(clip, "overrides");
  if (!nullish(overrides) && truthy(jsLength(overrides))) {
    out += " overrides='";
    appendEscapedSingle(jsval::Stringify(overrides), out);
    out += '\'';
  }
  for (const Entry& e : entries(clip.Get("attrs"))) {
    out += ' ';
    bool quoted = attrQuoted(e.val);
    appendAttrName(e.key, out);
    if (quoted) {
      if (e.val.Kind() != jsval::kString) throwType("v.replace is not a function");
      out += "='";
      appendEscapedSingle(e.val.Str(), out);
      out += '\'';
    } else {
      out += "=\"";
      appendEscapedAttr(jsStr(e.val), out);
      out += '"';
    }
  }
  out += '>';
  if (std::strcmp(tag, "img") != 0) {
    out += "</";
    out += tag;
    out += '>';
  }
}

std::string clipTag(const Value& clip) {
  std::string out;
  appendClipTag(clip, out);
  return out;
}

void appendSectionTag(const Value& track, std::string& out) {
  out += "<section";
  for (const Entry& e : entries(track.Get("attrs"))) {
    out += ' ';
    appendAttrName(e.key, out);
    out += "=\"";
    appendEscapedAttr(jsStr(e.val), out);
    out += '"';
  }
  for (const char* flag : {"hidden", "muted", "locked"}) {
    if (truthy(track.Get(flag))) {
      out += ' ';
      out += flag;
    }
  }
  out += '>';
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
