// The browser's text rules: white space, trimming, lower-casing, number readings, media-fragment
// times, style declarations and amounts, clip kinds, src paths and clip ids.
#include <re2/re2.h>
#include <unicode/uchar.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/ascii.h"
#include "base/encode.h"
#include "base/utf16.h"
#include "filmdoc/markup.h"
#include "filmdoc/markup_internal.h"
#include "filmdoc/tagtext_internal.h"
#include "jsval/convert.h"

namespace fw::filmdoc {

namespace {

constexpr std::size_t kNpos = std::string_view::npos;

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::array<std::string_view, 8> kStillExtensions{"png",  "jpg", "jpeg", "webp",
                                                           "avif", "gif", "bmp",  "svg"};
constexpr std::array<std::string_view, 7> kVideoExtensions{"mp4", "m4v", "mov", "webm", "mkv", "avi", "ogv"};
constexpr std::array<std::string_view, 11> kSoundExtensions{"mp3",  "m4a",  "wav", "aac",  "ogg", "oga",
                                                            "opus", "flac", "aif", "aiff", "weba"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view s) {
  for (auto m : set)
    if (m == s) return true;
  return false;
}




bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isAsciiDigit(c)) return false;
  return true;
}

void appendRuneLower(std::string& out, std::uint32_t r) {
  if (r == 0x130) {
    out += "i\xCC\x87";
    return;
  }
  AppendRune(out, static_cast<std::uint32_t>(u_tolower(static_cast<UChar32>(r))));
}

bool isIdChar(std::uint32_t r) {
  if (r == '_' || r == '-') return true;
  if (r < 0x80) return isAsciiAlpha(static_cast<char>(r)) || isAsciiDigit(static_cast<char>(r));
  return (U_GET_GC_MASK(static_cast<UChar32>(r)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

std::string jsLower(std::string_view s) {
  std::string out;
  std::size_t ascii = 0;
  while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ascii++;
  out.resize(ascii);
  for (std::size_t i = 0; i < ascii; i++) out[i] = AsciiLower(s[i]);
  if (ascii == s.size()) return out;
  out.reserve(s.size());
  for (std::size_t i = ascii; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += AsciiLower(static_cast<char>(c));
      i++;
      continue;
    }
    std::size_t len;
    std::uint32_t r = DecodeRune(s, i, &len);
    appendRuneLower(out, r);
    i += len;
  }
  return out;
}

std::string ciASCII(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size();) {
    std::size_t len;
    std::uint32_t r = DecodeRune(word, i, &len);
    auto lo = static_cast<std::uint32_t>(u_tolower(static_cast<UChar32>(r)));
    auto up = static_cast<std::uint32_t>(u_toupper(static_cast<UChar32>(r)));
    // A non-ASCII character never folds to an ASCII letter, as in a pattern without the u flag.
    bool pair = lo != up && ((lo < 0x80) == (up < 0x80));
    if (pair) {
      out += '[';
      AppendRune(out, lo);
      AppendRune(out, up);
      out += ']';
    } else {
      std::string one;
      AppendRune(one, r);
      out += RE2::QuoteMeta(one);
    }
    i += len;
  }
  return out;
}


NumOK jsToNumber(std::string_view s) {
  double v = jsval::StringToNumber(s);
  return {v, std::isfinite(v)};
}

NumOK fragmentSeconds(std::string_view s) {
  static const RE2 clock(R"((?:(\d+):)?(\d{1,2}):(\d{1,2}(?:\.\d+)?))");
  if (s.substr(0, 4) == "npt:") s.remove_prefix(4);
  s = JSTrimView(s);
  if (s.empty()) return {0, true};
  std::size_t i = 0;
  while (i < s.size() && isAsciiDigit(s[i])) i++;
  if (i > 0 && (i == s.size() || (s[i] == '.' && allDigits(s.substr(i + 1))))) {
    return {jsval::DecimalToDouble(s), true};
  }
  re2::StringPiece h, m, sec;
  if (RE2::FullMatch(s, clock, &h, &m, &sec)) {
    auto sv = [](re2::StringPiece p) { return std::string_view(p.data(), p.size()); };
    double hv = h.empty() ? 0 : jsval::DecimalToDouble(sv(h));
    return {hv * 3600 + jsval::DecimalToDouble(sv(m)) * 60 + jsval::DecimalToDouble(sv(sec)), true};
  }
  return {0, false};
}

std::vector<Declaration> declarations(std::string_view style) {
  std::vector<Declaration> out;
  out.reserve(6);
  auto take = [&](std::string_view d) {
    std::size_t colon = d.find(':');
    if (colon != kNpos && colon > 0) {
      out.push_back({jsLower(JSTrimView(d.substr(0, colon))), std::string(JSTrimView(d.substr(colon + 1)))});
      return;
    }
    std::string_view whole = JSTrimView(d);
    if (!whole.empty()) out.push_back({jsLower(whole), ""});
  };
  char quote = 0;
  int depth = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < style.size(); i++) {
    char c = style[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      depth++;
    } else if (c == ')') {
      if (depth > 0) depth--;
    } else if (c == ';' && depth == 0) {
      take(style.substr(from, i - from));
      from = i + 1;
    }
  }
  take(style.substr(from));
  return out;
}

// Whether s is -?D+(.D+)? or -?.D+ in ASCII digits.
static bool unitNumber(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') i++;
  std::size_t whole = i;
  while (i < s.size() && isAsciiDigit(s[i])) i++;
  bool any = i > whole;
  if (i == s.size()) return any;
  if (s[i] != '.') return false;
  std::size_t frac = ++i;
  while (i < s.size() && isAsciiDigit(s[i])) i++;
  return i > frac && i == s.size();
}

NumOK amount(std::string_view value, std::string_view unit) {
  std::string_view t = JSTrimView(value);
  if ((unit == "px" || unit == "deg") && t.size() > unit.size() && t.ends_with(unit)) {
    std::string_view num = t.substr(0, t.size() - unit.size());
    if (unitNumber(num)) return {jsval::DecimalToDouble(num), true};
  }
  if (t == "0") return {0, true};
  return {0, false};
}

bool isPage(std::string_view src) {
  auto endsFold = [&](std::string_view suffix) {
    return src.size() >= suffix.size() && AsciiEqualFold(src.substr(src.size() - suffix.size()), suffix);
  };
  return endsFold(".htm") || endsFold(".html");
}

bool isStill(std::string_view src) {
  std::size_t dot = src.rfind('.');
  if (dot == kNpos || dot == 0) return false;
  return in(kStillExtensions, jsLower(src.substr(dot + 1)));
}

std::string_view ClipKind(std::string_view src) {
  if (isPage(src)) return "page";
  if (isStill(src)) return "still";
  std::size_t dot = src.rfind('.');
  std::string ext = jsLower(dot == kNpos ? src : src.substr(dot + 1));
  if (in(kVideoExtensions, ext)) return "video";
  if (in(kSoundExtensions, ext)) return "sound";
  return "";
}

bool hasScheme(std::string_view s) {
  if (s.empty() || !isAsciiAlpha(s[0])) return false;
  for (std::size_t i = 1; i < s.size(); i++) {
    char c = s[i];
    if (c == ':') return true;
    if (!(isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '.' || c == '-')) return false;
  }
  return false;
}

Result<std::string> decodeURIComponent(std::string_view s) {
  std::string out;
  std::size_t i = 0, n = s.size();
  auto escAt = [&](std::size_t k) -> int {
    if (k + 3 > n || s[k] != '%') return -1;
    int hi = HexDigitValue(s[k + 1]), lo = HexDigitValue(s[k + 2]);
    if (hi < 0 || lo < 0) return -1;
    return hi * 16 + lo;
  };
  while (i < n) {
    if (s[i] != '%') {
      out += s[i++];
      continue;
    }
    int b = escAt(i);
    if (b < 0) return Fail("URI malformed");
    i += 3;
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    int more = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0) return Fail("URI malformed");
    std::string seq(1, static_cast<char>(b));
    for (int k = 0; k < more; k++) {
      int c = escAt(i);
      if (c < 0 || (c & 0xC0) != 0x80) return Fail("URI malformed");
      seq += static_cast<char>(c);
      i += 3;
    }
    std::size_t len;
    DecodeRune(seq, 0, &len);
    if (len != seq.size()) return Fail("URI malformed");  // overlong, surrogate or beyond U+10FFFF
    out += seq;
  }
  return out;
}

std::string srcPath(std::string_view src) {
  if (hasScheme(src) || src.find('%') == kNpos) return std::string(src);
  auto isEsc = [&](std::size_t k) {
    return k + 3 <= src.size() && src[k] == '%' && HexDigitValue(src[k + 1]) >= 0 && HexDigitValue(src[k + 2]) >= 0;
  };
  std::string out;
  std::size_t i = 0;
  while (i < src.size()) {
    if (!isEsc(i)) {
      out += src[i++];
      continue;
    }
    std::size_t start = i;
    while (isEsc(i)) i += 3;
    std::string_view run = src.substr(start, i - start);
    auto decoded = decodeURIComponent(run);
    out += decoded ? *decoded : std::string(run);
  }
  return out;
}

std::string ClipIDFor(std::string_view src, const std::function<bool(std::string_view)>& inUse) {
  std::size_t slash = src.find_last_of("/\\");
  std::string_view base = slash == kNpos ? src : src.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  if (dot != kNpos && dot + 1 < base.size()) {
    bool ext = true;
    for (std::size_t k = dot + 1; k < base.size(); k++)
      if (!isAsciiAlpha(base[k]) && !isAsciiDigit(base[k])) ext = false;
    if (ext) base = base.substr(0, dot);
  }
  std::string stem;
  bool inRun = false;
  for (std::size_t i = 0; i < base.size();) {
    std::size_t len;
    std::uint32_t r = DecodeRune(base, i, &len);
    if (isIdChar(r)) {
      stem.append(base.substr(i, len));
      inRun = false;
    } else if (!inRun) {
      stem += '-';
      inRun = true;
    }
    i += len;
  }
  std::size_t a = stem.find_first_not_of('-');
  if (a == std::string::npos) {
    stem = "clip";
  } else {
    stem = stem.substr(a, stem.find_last_not_of('-') - a + 1);
  }
  if (!inUse(stem)) return stem;
  for (std::uint64_t k = 2;; k++) {
    std::string id = stem + "-" + std::to_string(k);
    if (!inUse(id)) return id;
  }
}

std::string ClipIDFor(std::string_view src, const std::unordered_set<std::string>& used) {
  return ClipIDFor(src, [&](std::string_view id) { return used.count(std::string(id)) > 0; });
}

}  // namespace fw::filmdoc
