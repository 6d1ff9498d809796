// Text as the browser sees it: UTF-8 decoded as its TextDecoder does, lengths in UTF-16 units, and
// JavaScript's white space (what /\s/ matches and String.prototype.trim removes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Decodes the UTF-8 sequence at s[i]: its code point and byte length. An ill-formed sequence gives
// U+FFFD over its maximal subpart (the bytes that could still have begun a valid sequence, at least
// one), as the browser's TextDecoder does: E2 82 41 is U+FFFD then "A", F0 9F 98 at the end is one
// U+FFFD.
std::uint32_t DecodeRune(std::string_view s, std::size_t i, std::size_t* len);
void AppendRune(std::string& out, std::uint32_t r);
// The text with every ill-formed sequence replaced as the browser's TextDecoder replaces it: one
// U+FFFD for each maximal subpart (DecodeRune's), well-formed text unchanged.
std::string RepairUtf8(std::string_view s);
// Whether the text is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF),
// so that RepairUtf8 would leave it as it is.
bool IsUtf8(std::string_view s);

// Units of one code point: 2 above U+FFFF, else 1 (an invalid byte counts 1).
inline int Utf16Units(std::uint32_t r) { return r > 0xFFFF ? 2 : 1; }
std::size_t Utf16Len(std::string_view s);
// The text as UTF-16 code units, as the browser holds strings; bytes that are not UTF-8 become U+FFFD.
std::u16string ToUTF16(std::string_view s);
// The longest beginning of whole characters of at most `units` UTF-16 units, in bytes.
std::size_t Utf16PrefixBytes(std::string_view s, std::size_t units);
// The longest beginning of whole characters of at most `bytes` bytes, in bytes.
std::size_t Utf8PrefixBytes(std::string_view s, std::size_t bytes);
// The most bytes a file or folder name is given, so that a " 12" the namer adds still fits the
// file systems' 255-byte limit of one name.
inline constexpr std::size_t kNameBytes = 240;
// JavaScript's s.slice(0, units) written back as UTF-8: a character split in half becomes U+FFFD.
std::string Utf16Slice(std::string_view s, std::size_t units);

// Whether a sorts before b in the browser's string order (UTF-16 code units), read from UTF-8 without
// converting; an invalid sequence reads as U+FFFD.
bool LessUTF16(std::string_view a, std::string_view b);
// Sorts in place, stably, ascending by LessUTF16 (the browser's default Array.prototype.sort of texts).
void SortUTF16(std::vector<std::string>& texts);

// Whether the code point is JavaScript white space: U+0009..U+000D, U+0020, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF (not U+0085 or U+180E).
bool IsJSSpace(std::uint32_t cp);
// JSSpaceAt for a character outside ASCII.
std::size_t JSSpaceAtWide(std::string_view s, std::size_t pos);
// Byte length of the white-space character (well-formed UTF-8) at s[pos]; 0 when there is none,
// also at or past the end.
inline std::size_t JSSpaceAt(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return (c == 0x20 || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  return JSSpaceAtWide(s, pos);
}
// The text without white space at either end, as String.prototype.trim gives it (bytes that are
// not UTF-8 are no white space and stay as they are).
std::string JSTrim(std::string_view s);
// As JSTrim, as a view into s.
std::string_view JSTrimView(std::string_view s);
// The text without white space at its end (String.prototype.trimEnd), as a view into s.
std::string_view JSTrimEndView(std::string_view s);
// Whether the text is empty or all white space.
inline bool JSBlank(std::string_view s) { return JSTrimView(s).empty(); }
// The non-empty runs between runs of white space, as views into s: s.trim().split(/\s+/) but for
// the one empty field of an empty text.
std::vector<std::string_view> JSFields(std::string_view s);
// The fields joined by one blank each: every run of white space becomes one blank, none is left at
// either end.
std::string JSFoldSpace(std::string_view s);

}  // namespace fw
