#include "base/utf16.h"

#include <utility>

namespace fw {

namespace {

// The range the byte after a lead byte must fall in, so that no overlong form, surrogate or value
// past U+10FFFF can begin.
std::pair<unsigned char, unsigned char> secondRange(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

}  // namespace

std::uint32_t DecodeRune(std::string_view s, std::size_t i, std::size_t* len) {
  auto c = static_cast<unsigned char>(s[i]);
  *len = 1;
  if (c < 0x80) return c;
  int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4) return 0xFFFD;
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
    lo = 0x80;
    hi = 0xBF;
    v = (v << 6) | (cc & 0x3F);
  }
  *len = n;
  return v;
}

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
    if (used + u > units) break;
    used += u;
    i += len;
  }
  return i;
}

std::string Utf16Slice(std::string_view s, std::size_t units) {
  std::size_t n = Utf16PrefixBytes(s, units);
  std::string out(s.substr(0, n));
  if (n < s.size() && Utf16Len(s.substr(0, n)) < units) AppendRune(out, 0xFFFD);
  return out;
}

}  // namespace fw
