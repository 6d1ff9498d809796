/*
 * Turns bytes into base64, hexadecimal, UUID and percent-encoded text, and decodes base64 and
 * percent escapes. Both base64 forms share one encoder that takes the alphabet and the padding
 * choice, and the decoder's table is built at compile time from the standard alphabet. Bytes pass
 * through unsigned char before they are shifted or used as an index, because a negative char would
 * give a wrong value.
 */
#include "base/encode.h"

#include <array>
#include <cstdint>

namespace fw {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> decodeTable() {
  std::array<std::int8_t, 256> t{};
  // -1 marks a character outside the alphabet. "=" is one of these, so padding in a wrong place is
  // refused by the same test.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; i++) t[static_cast<unsigned char>(kStandard[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kDecode = decodeTable();

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of four: 3 bytes reserve 4 characters, 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, read back as four 6-bit indexes: "Man" is 0x4D616E, which gives
    // 19, 22, 5, 46 and so "TWFu".
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One or two bytes are left, with the missing ones as zero bits: "M" gives indexes 19 and 16,
  // "TQ", and "==" when padded.
  std::uint32_t v = at(i) << 16;
  if (rest == 2) v |= at(i + 1) << 8;
  out.push_back(alphabet[v >> 18]);
  out.push_back(alphabet[(v >> 12) & 63]);
  if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
  if (pad) out.append(3 - rest, '=');
  return out;
}

}  // namespace

std::string Base64(std::string_view bytes) { return encode(bytes, kStandard, true); }

std::string Base64URL(std::string_view bytes) { return encode(bytes, kURL, false); }

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); i++) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 15];
  }
  return out;
}

std::string UUIDv4(std::string_view random16) {
  std::string b(random16.substr(0, 16));
  // The high nibble becomes the version, so 0xff turns into 0x4f.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
  // The top two bits become the variant 10, so 0xff turns into 0xbf and this group starts with 8,
  // 9, a or b.
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
  std::string h = Hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20);
}

Result<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return Fail("base64: length is not a multiple of 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts in the last group alone: "TQ==" has 2, "TWE=" has 1. In "TQ=A" it is 0, and
    // the "=" then fails the table lookup.
    if (last) pad = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
    std::int32_t q[4];
    for (int k = 0; k < 4 - pad; k++) {
      q[k] = kDecode[static_cast<unsigned char>(text[i + k])];
      if (q[k] < 0) return Fail("base64: illegal character");
    }
    // Padded places add zero bits, and the byte they would complete is not written below.
    for (int k = 4 - pad; k < 4; k++) q[k] = 0;
    std::uint32_t v = (q[0] << 18) | (q[1] << 12) | (q[2] << 6) | q[3];
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 255));
    if (pad < 1) out.push_back(static_cast<char>(v & 255));
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentDecode(std::string_view s, bool plus, std::string* out) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" fails here, "%41" passes.
      if (i + 2 >= s.size()) return false;
      int h = HexDigitValue(s[i + 1]), l = HexDigitValue(s[i + 2]);
      if (h < 0 || l < 0) return false;
      r += static_cast<char>(h * 16 + l);
      // Skips the two digits, so decoded output is not scanned again: "%2B" stays a "+" even with
      // plus, and "%2541" gives "%41".
      i += 2;
    } else if (c == '+' && plus) {
      r += ' ';
    } else {
      r += c;
    }
  }
  *out = std::move(r);
  return true;
}

std::string PercentEncode(std::string_view bytes, std::string_view keep, bool spaceAsPlus) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char ch : bytes) {
    // The keep set is tested before the blank, so a blank listed in it stays a blank even with
    // spaceAsPlus.
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
        keep.find(static_cast<char>(ch)) != std::string_view::npos) {
      out += static_cast<char>(ch);
    } else if (ch == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

}  // namespace fw
