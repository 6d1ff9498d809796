/*
 * Reads UTF-8 text one code point at a time and answers in the browser's terms: UTF-16 lengths,
 * cuts, order and white space. DecodeRune is the base of the conversion, length, prefix, repair,
 * check and order functions; they step by the byte length it reports, so they agree on where an
 * ill-formed sequence ends. The white-space functions match encoded bytes through JSSpaceAt
 * instead and decode nothing. Those returning views point into the caller's text, which must
 * outlive them.
 */
#include "base/utf16.h"

#include <algorithm>
#include <utility>

namespace fw {

namespace {

// The range the byte after a lead byte must fall in, so that no overlong form, surrogate or value
// past U+10FFFF can begin.
std::pair<unsigned char, unsigned char> secondRange(unsigned char lead) {
  // Each narrowed range cuts off what the lead byte could wrongly begin: E0 9F BF would be U+07FF,
  // which fits two bytes, ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be
  // U+110000.
  switch (lead) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {0x80, 0xBF};
  }
}

}  // namespace

// The caller must pass i < s.size(), since s[i] is read unchecked. The length is set on every path
// and is at least 1, so loops that add it always advance.
std::uint32_t DecodeRune(std::string_view s, std::size_t i, std::size_t* len) {
  auto c = static_cast<unsigned char>(s[i]);
  *len = 1;
  if (c < 0x80) return c;
  // 80..BF cannot lead, and C0 and C1 could only begin overlong forms, so they get 0 here; F5..FF
  // get 4 and are refused by the next test.
  int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4) return 0xFFFD;
  // Keeps the lead byte's payload bits: for E2 82 AC, n is 3 and the mask 0x0F, leaving 2; the
  // loop then makes 0x82 and 0x20AC.
  std::uint32_t v = c & (0x7F >> n);
  auto [lo, hi] = secondRange(c);
  for (int k = 1; k < n; k++) {
    // A sequence cut short, by the end or by a byte that cannot continue it, is one U+FFFD over the
    // bytes taken so far; the byte that broke it starts the next sequence.
    if (i + k >= s.size()) {
      *len = k;
      return 0xFFFD;
    }
    auto cc = static_cast<unsigned char>(s[i + k]);
    if (cc < lo || cc > hi) {
      *len = k;
      return 0xFFFD;
    }
    // Only the second byte has a narrowed range; later ones may be any continuation byte.
    lo = 0x80;
    hi = 0xBF;
    v = (v << 6) | (cc & 0x3F);
  }
  *len = n;
  return v;
}

// Does not check r: the caller passes no surrogate and nothing past U+10FFFF, which holds for
// whatever DecodeRune returns.
void AppendRune(std::string& out, std::uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::u16string ToUTF16(std::string_view s) {
  std::u16string out;
  // One unit per byte is the upper bound: even a 4-byte character gives only two units.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    std::uint32_t r = DecodeRune(s, i, &len);
    i += len ? len : 1;
    if (r > 0xFFFF) {
      // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
      r -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (r >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (r & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(r));
    }
  }
  return out;
}

std::size_t Utf16Len(std::string_view s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    units += Utf16Units(DecodeRune(s, i, &len));
    i += len;
  }
  return units;
}

std::size_t Utf16PrefixBytes(std::string_view s, std::size_t units) {
  std::size_t used = 0, i = 0;
  while (i < s.size()) {
    std::size_t len;
    int u = Utf16Units(DecodeRune(s, i, &len));
    // A character needing two units with one left stays out whole, so the result is always a
    // character boundary.
    if (used + u > units) break;
    used += u;
    i += len;
  }
  return i;
}

std::string RepairUtf8(std::string_view s) {
  std::string out;
  // Only a starting size: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    std::uint32_t r = DecodeRune(s, i, &len);
    AppendRune(out, r);
    i += len;
  }
  return out;
}

bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
      continue;
    }
    std::size_t len = 1;
    // U+FFFD may also stand in the text itself, so only its own encoding EF BF BD passes.
    if (DecodeRune(s, i, &len) == 0xFFFD && s.substr(i, 3) != "\xEF\xBF\xBD") return false;
    i += len;
  }
  return true;
}

std::size_t Utf8PrefixBytes(std::string_view s, std::size_t bytes) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    DecodeRune(s, i, &len);
    if (i + len > bytes) break;
    i += len;
  }
  return i;
}

std::string Utf16Slice(std::string_view s, std::size_t units) {
  std::size_t n = Utf16PrefixBytes(s, units);
  std::string out(s.substr(0, n));
  // The prefix falls short of the units before the end only when a two-unit character is next.
  // Cutting "a" plus U+1F600 at 2 units thus gives "a" and U+FFFD; at 1 unit, just "a".
  if (n < s.size() && Utf16Len(s.substr(0, n)) < units) AppendRune(out, 0xFFFD);
  return out;
}

bool IsJSSpace(std::uint32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Accepts the same characters as IsJSSpace, by their encoded bytes; a change to one list needs the
// same change in the other.
std::size_t JSSpaceAtWide(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return (c == 0x20 || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  std::size_t left = s.size() - pos;
  if (c == 0xC2) return left >= 2 && b(1) == 0xA0 ? 2 : 0;
  if (left < 3) return 0;
  unsigned char c1 = b(1), c2 = b(2);
  switch (c) {
    case 0xE1:  // U+1680
      return c1 == 0x9A && c2 == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
      if (c1 == 0x80) return (c2 <= 0x8A && c2 >= 0x80) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF ? 3 : 0;
      return c1 == 0x81 && c2 == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return c1 == 0x80 && c2 == 0x80 ? 3 : 0;
    case 0xEF:  // U+FEFF
      return c1 == 0xBB && c2 == 0xBF ? 3 : 0;
    default:
      return 0;
  }
}

std::string_view JSTrimView(std::string_view s) {
  // Most texts begin and end in a printable ASCII character: nothing to trim.
  if (!s.empty() && static_cast<unsigned char>(s.front()) > 0x20 &&
      static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) > 0x20 &&
      static_cast<unsigned char>(s.back()) < 0x80)
    return s;
  std::size_t a = 0;
  while (std::size_t w = JSSpaceAt(s, a)) a += w;
  return JSTrimEndView(s.substr(a));
}

std::string_view JSTrimEndView(std::string_view s) {
  // A white-space character is at most 3 bytes and begins with an ASCII or lead byte, so matching
  // the last 1, 2 or 3 bytes finds it without decoding backwards.
  std::size_t e = s.size();
  while (e > 0) {
    std::size_t w = 0;
    for (std::size_t k = 1; k <= 3 && k <= e; k++) {
      // The match must span exactly k bytes, so that it ends at e and not before or beyond it.
      if (JSSpaceAt(s, e - k) == k) {
        w = k;
        break;
      }
    }
    if (w == 0) break;
    e -= w;
  }
  return s.substr(0, e);
}

std::string JSTrim(std::string_view s) { return std::string(JSTrimView(s)); }

std::string JSFoldSpace(std::string_view s) {
  std::string out;
  for (std::string_view f : JSFields(s)) {
    if (!out.empty()) out += ' ';
    out += f;
  }
  return out;
}

std::vector<std::string_view> JSFields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, n = s.size();
  while (i < n) {
    while (std::size_t w = JSSpaceAt(s, i)) i += w;
    // White space at the end leaves no field behind it.
    if (i >= n) break;
    std::size_t start = i;
    while (i < n && JSSpaceAt(s, i) == 0) i++;
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool LessUTF16(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) i++;
  // A text that begins the other sorts first; equal texts give false, as a sort's comparison must.
  if (i == n) return a.size() < b.size();
  auto cont = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  // The texts agree before i, so stepping back to the start of the character is the same for both.
  while (i > 0 && (cont(a[i]) || cont(b[i]))) i--;
  std::size_t la, lb;
  std::uint32_t x = DecodeRune(a, i, &la);
  std::uint32_t y = DecodeRune(b, i, &lb);
  const bool xBig = x >= 0x10000, yBig = y >= 0x10000;
  // Characters above U+FFFF begin with a unit in D800..DBFF, so they sort after those below U+D800
  // but before U+E000..U+FFFF: U+1F600 (D83D) precedes U+FF5E.
  if (!xBig && yBig) return x < 0xE000;
  if (xBig && !yBig) return y >= 0xE000;
  return x < y;
}

void SortUTF16(std::vector<std::string>& texts) {
  // Texts differing only in ill-formed bytes can compare equal, such as FE and FF alone; stability
  // keeps their given order.
  std::stable_sort(texts.begin(), texts.end(),
                   [](const std::string& a, const std::string& b) { return LessUTF16(a, b); });
}

}  // namespace fw
