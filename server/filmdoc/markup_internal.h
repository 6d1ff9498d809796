// The inner steps behind filmdoc's `markup.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "filmdoc/markup.h"

namespace fw::filmdoc {

// Scans the text into its marks, in text order. The marks cover the text exactly: each begins where
// the one before ends, the first at 0 and the last at the end. Linear in the length of the text.
std::vector<Mark> markup(std::string_view text);

// Whether a (lower-case) element name has raw-text content, text up to its own end tag.
bool isRawTextElement(std::string_view name);

// An attribute value with its numeric and named character references replaced.
std::string decode(std::string_view value);

// A regular-expression fragment (RE2 syntax) matching the word with its letters in any case, ASCII
// letters folding only to ASCII: "width" gives [wW][iI][dD][tT][hH].
std::string ciASCII(std::string_view word);

// Lines counted from 1: 1 plus the line feeds before pos (a lone carriage return begins no line).
int lineAt(std::string_view text, std::size_t pos);

// The browser's length of a text, in UTF-16 units.
std::size_t jsLen(std::string_view s);
// The first `units` UTF-16 units of the text; a character split in half gives U+FFFD.
std::string jsSlice16(std::string_view s, std::size_t units);

// JavaScript's Number(s): trimmed; empty is 0; 0x/0o/0b integers of any length; decimal numbers with
// an optional sign and exponent; [+-]Infinity; anything else NaN. ok is whether the value is finite.
NumOK jsToNumber(std::string_view s);

// One time of a media fragment ("90", "2.5", "2:03.5", "1:00:00", "npt:5") to seconds; ok is
// whether it has the form of a time at all.
NumOK fragmentSeconds(std::string_view s);

// A style attribute's declarations in order (";" inside quotes and parentheses does not split).
std::vector<Declaration> declarations(std::string_view style);

// A CSS amount in the unit ("px" or "deg"): "12px", "-.5px", or the bare "0".
NumOK amount(std::string_view value, std::string_view unit);

// Whether a src names a web page (.htm or .html, any case) or a still picture.
bool isPage(std::string_view src);
bool isStill(std::string_view src);

// Whether the text begins with a scheme ("https:", "file:", "data:"): an address, not a path.
bool hasScheme(std::string_view s);
// The file path a src value (without its fragment) names: runs of percent escapes that spell UTF-8
// are decoded; addresses, bad runs and a lone "%" stay as written.
std::string srcPath(std::string_view src);

}  // namespace fw::filmdoc
