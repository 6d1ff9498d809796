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

}  // namespace fw
