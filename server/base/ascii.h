// ASCII case folding, for names, schemes, extensions and keys that the formats define in ASCII only:
// every byte outside A-Z (UTF-8 included) stays as it is, whatever the locale.
//
//   if (AsciiLower(ext) == ".mp4") ...
//   if (AsciiEqualFold(scheme, "https")) ...
#pragma once

#include <string>
#include <string_view>

namespace fw {

// The byte with A-Z lowered to a-z.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with A-Z lowered to a-z.
inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// The byte with a-z raised to A-Z.
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The text with a-z raised to A-Z.
inline std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// Whether the texts are the same but for the case of A-Z.
constexpr bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Whether the text begins with `prefix` but for the case of A-Z.
constexpr bool AsciiStartsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && AsciiEqualFold(s.substr(0, prefix.size()), prefix);
}

}  // namespace fw
