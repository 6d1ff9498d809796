// Text lengths as the browser counts them: in UTF-16 units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

// Decodes the UTF-8 sequence at s[i]: its code point and byte length. An ill-formed sequence gives
// U+FFFD over its maximal subpart (the bytes that could still have begun a valid sequence, at least
// one), as the browser's TextDecoder does: E2 82 41 is U+FFFD then "A", F0 9F 98 at the end is one
// U+FFFD.
std::uint32_t DecodeRune(std::string_view s, std::size_t i, std::size_t* len);
void AppendRune(std::string& out, std::uint32_t r);

// Units of one code point: 2 above U+FFFF, else 1 (an invalid byte counts 1).
inline int Utf16Units(std::uint32_t r) { return r > 0xFFFF ? 2 : 1; }
std::size_t Utf16Len(std::string_view s);
// The longest beginning of whole characters of at most `units` UTF-16 units, in bytes.
std::size_t Utf16PrefixBytes(std::string_view s, std::size_t units);
// JavaScript's s.slice(0, units) written back as UTF-8: a character split in half becomes U+FFFD.
std::string Utf16Slice(std::string_view s, std::size_t units);

}  // namespace fw
