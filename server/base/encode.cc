#include "base/encode.h"

namespace fw {

std::string Base64URL(std::string_view bytes) {
  static constexpr char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  unsigned bits = 0, acc = 0;
  for (char ch : bytes) {
    acc = (acc << 8) | static_cast<unsigned char>(ch);
    bits += 8;
    while (bits >= 6) {
      out += kAlpha[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits) out += kAlpha[(acc << (6 - bits)) & 63];
  return out;
}

std::string PercentEncode(std::string_view bytes, std::string_view keep) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : bytes) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
        keep.find(static_cast<char>(ch)) != std::string_view::npos) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

}  // namespace fw
