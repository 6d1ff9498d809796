#include "base/utf16.h"

namespace fw {

std::uint32_t DecodeRune(std::string_view s, std::size_t i, std::size_t* len) {
  auto c = static_cast<unsigned char>(s[i]);
  *len = 1;
  if (c < 0x80) return c;
  int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0xFFFD;
  std::uint32_t v = c & (0x7F >> n);
  for (int k = 1; k < n; k++) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0xFFFD;
    v = (v << 6) | (cc & 0x3F);
  }
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
    return 0xFFFD;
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
