// The inner steps behind captions's `text16.h`, shared by the package's sources and its tests;
// other packages use the public header.
//
//   u16 t = toU16("  Hi  there ");
//   std::string s = String(collapseSpace16(trim16(t)));  // "Hi there"
#pragma once

#include "captions/text16.h"

namespace fw::captions {

// The text as UTF-16 units; bytes that are not UTF-8 become U+FFFD.
u16 toU16(std::string_view s);

// Whether the unit is the browser's trim white space (isSpaceRune of its own value).
inline bool isSpace16(char16_t c) { return isSpaceRune(c); }
// Whether the unit is an ASCII digit.
inline bool isDigit16(char16_t c) { return c >= u'0' && c <= u'9'; }
// Whether any unit is white space.
bool hasSpace16(std::u16string_view u);

// The units without their leading white space (trimStart16), their trailing (trimEnd16), or both
// (trim16), as String.prototype.trimStart, trimEnd and trim take it.
u16 trimStart16(std::u16string_view u);
u16 trimEnd16(std::u16string_view u);
u16 trim16(std::u16string_view u);

// Every run of white space as one U+0020; nothing is trimmed.
u16 collapseSpace16(std::u16string_view u);
// Text a person typed as a cue holds it: the control characters that are no white space (a NUL,
// an escape, DEL, the C1 controls) left out, since a .vtt written with them reads back otherwise or
// not at all; every run of white space as one U+0020; trimmed.
u16 typedText16(std::string_view typed);
// The units from `from` up to min(to, length); empty when that end lies before `from`.
u16 slice16(std::u16string_view u, long from, long to);
// The first position at or after `from` (the last at or before it) where `what` stands, or -1.
long indexOf16(std::u16string_view u, std::u16string_view what, long from = 0);
long lastIndexOf16(std::u16string_view u, std::u16string_view what, long from);

// Whether the number is neither infinite nor NaN, as the browser's isFinite of a number.
bool finite(double x);

// "&", "<" and ">" as entities, in one pass.
u16 escape(std::u16string_view u);
// "&lt;", "&gt;" and "&nbsp;" (as a space) read in one pass, then every "&amp;" as "&"; any other
// entity stays as written.
u16 unescape(std::u16string_view u);

// The code point at i and its size in units: 2 for a well-formed surrogate pair, else 1 and the
// unit itself (a lone surrogate too).
std::uint32_t cpAt(std::u16string_view u, std::size_t i, int* size);
// How many code points the units hold.
std::size_t codePoints(std::u16string_view u);

}  // namespace fw::captions
