/*
 * Carries caption text between UTF-8 and UTF-16 and edits it in between, with every position
 * counted in UTF-16 units. Text comes in through toU16, passes the trimming, collapsing, slicing
 * and entity steps, and leaves through String. Each step reads a view and returns a new string, so
 * no state is shared and a step's input may be a temporary.
 */
#include "captions/text16.h"

#include <cmath>

#include "base/utf16.h"
#include "captions/text16_internal.h"

namespace fw::captions {

u16 toU16(std::string_view s) { return ToUTF16(s); }

std::string String(std::u16string_view u) {
  std::string out;
  out.reserve(u.size());
  for (std::size_t i = 0; i < u.size();) {
    int n = 1;
    std::uint32_t r = cpAt(u, i, &n);
    // cpAt hands back a lone surrogate as it is, and UTF-8 has no form for one.
    if (r >= 0xD800 && r <= 0xDFFF) r = 0xFFFD;
    AppendRune(out, r);
    i += n;
  }
  return out;
}

std::uint32_t cpAt(std::u16string_view u, std::size_t i, int* size) {
  char16_t c = u[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
    *size = 2;
    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((std::uint32_t(c) - 0xD800) << 10) + (std::uint32_t(u[i + 1]) - 0xDC00);
  }
  *size = 1;
  return c;
}

std::size_t codePoints(std::u16string_view u) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < u.size(); ++n) {
    int size = 1;
    cpAt(u, i, &size);
    i += size;
  }
  return n;
}

// U+0085 is ruled out whatever IsJSSpace says of it, so typedText16 drops it with the other C1
// controls.
bool isSpaceRune(std::uint32_t r) { return r != 0x85 && IsJSSpace(r); }

bool hasSpace16(std::u16string_view u) {
  for (char16_t c : u)
    if (isSpace16(c)) return true;
  return false;
}

u16 trimStart16(std::u16string_view u) {
  std::size_t i = 0;
  while (i < u.size() && isSpace16(u[i])) ++i;
  return u16(u.substr(i));
}

u16 trimEnd16(std::u16string_view u) {
  std::size_t n = u.size();
  while (n > 0 && isSpace16(u[n - 1])) --n;
  return u16(u.substr(0, n));
}

u16 trim16(std::u16string_view u) { return trimEnd16(trimStart16(u)); }

std::string jsTrim(std::string_view s) { return String(trim16(toU16(s))); }

u16 collapseSpace16(std::u16string_view u) {
  u16 out;
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (!isSpace16(u[i])) {
      out.push_back(u[i]);
      continue;
    }
    out.push_back(u' ');
    while (i + 1 < u.size() && isSpace16(u[i + 1])) ++i;
  }
  return out;
}

u16 typedText16(std::string_view typed) {
  u16 u = toU16(typed);
  // Controls go before the collapse: blanks on both sides of a removed one then meet and become a
  // single blank.
  std::erase_if(u, [](char16_t c) { return !isSpace16(c) && (c < 0x20 || (c >= 0x7F && c <= 0x9F)); });
  return trim16(collapseSpace16(u));
}

u16 slice16(std::u16string_view u, long from, long to) {
  long n = static_cast<long>(u.size());
  // A negative position counts as 0, not from the end: -2 to 2 of "abc" gives "ab".
  from = std::max(0L, std::min(from, n));
  to = std::min(to, n);
  if (to <= from) return {};
  return u16(u.substr(from, to - from));
}

long indexOf16(std::u16string_view u, std::u16string_view what, long from) {
  from = std::max(0L, std::min(from, static_cast<long>(u.size())));
  auto at = u.find(what, from);
  return at == u.npos ? -1 : static_cast<long>(at);
}

long lastIndexOf16(std::u16string_view u, std::u16string_view what, long from) {
  // Cast to size_t, a negative start would turn huge and search from the end.
  if (from < 0) from = 0;
  auto at = u.rfind(what, static_cast<std::size_t>(from));
  return at == u.npos ? -1 : static_cast<long>(at);
}

bool finite(double x) { return std::isfinite(x); }

u16 escape(std::u16string_view u) {
  u16 out;
  for (char16_t c : u) {
    if (c == u'&')
      out += u"&amp;";
    else if (c == u'<')
      out += u"&lt;";
    else if (c == u'>')
      out += u"&gt;";
    else
      out.push_back(c);
  }
  return out;
}

u16 unescape(std::u16string_view u) {
  u16 first;
  for (std::size_t i = 0; i < u.size();) {
    auto rest = u.substr(i);
    if (rest.starts_with(u"&lt;")) {
      first.push_back(u'<');
      i += 4;
    } else if (rest.starts_with(u"&gt;")) {
      first.push_back(u'>');
      i += 4;
    } else if (rest.starts_with(u"&nbsp;")) {
      first.push_back(u' ');
      i += 6;
    } else {
      first.push_back(u[i++]);
    }
  }
  // "&amp;" must come last: "&amp;lt;" then ends as the text "&lt;", while reading it first would
  // go on to make "<".
  u16 out;
  for (std::size_t i = 0; i < first.size();) {
    if (std::u16string_view(first).substr(i).starts_with(u"&amp;")) {
      out.push_back(u'&');
      i += 5;
    } else {
      out.push_back(first[i++]);
    }
  }
  return out;
}

}  // namespace fw::captions
