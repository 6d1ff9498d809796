// The inner steps behind filmdoc's `tagtext.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "filmdoc/tagtext.h"

namespace fw::filmdoc {

// Raises the film writer's TypeError with the browser-style message.
[[noreturn]] void throwType(std::string message);

// The browser's v.length: a text's UTF-16 units, an array's items, an object's "length" member;
// undefined for anything else.
jsval::Value jsLength(const jsval::Value& v);
// The browser's v[i]: a text's i-th UTF-16 unit as a text of its own (U+FFFD for either half of a
// pair), an array's item, an object's member named i; undefined past the end and for anything else.
jsval::Value jsIndex(const jsval::Value& v, std::int64_t i);
// The browser's Object.entries(v): a text's units and an array's items keyed by index, an object's
// members in their order; nothing for other values.
std::vector<Entry> entries(const jsval::Value& v);
// Whether v.includes('"') holds: a text with a double quote, or an array with the item '"';
// undefined, null and other values raise the browser's TypeError.
bool attrQuoted(const jsval::Value& v);

// The text for a double-quoted attribute value: & and " as entities.
std::string escapeAttr(std::string_view s);
// The text for a single-quoted attribute value: & and ' as entities.
std::string escapeSingle(std::string_view s);
// A clip's src as written in its element: addresses as they are, paths with %, # and ? escaped.
std::string srcHref(const jsval::Value& src);

// Number.prototype.toFixed with `digits` decimals, exact on the double's own value (only 3 is used).
std::string toFixed(int digits, double x);
// The number toFixed(3) reads back as.
double fixed3(double x);
// Three-decimal number text of a time or start (argument name n) and of a box number (v).
std::string num(const jsval::Value& v);
std::string px(const jsval::Value& v);
// v.toFixed(3) as the browser writes it; a value that is not a number raises the browser's
// TypeError, naming it `arg`.
std::string toFixedOf(std::string_view arg, const jsval::Value& v);

// Whether a name can stand in a tag as one attribute name that reads back as itself: no white
// space, quotes, "/", "=", "<", ">" or control characters, and short enough for the scanner.
bool safeAttrName(std::string_view name);

// A clip's element as the browser's film writer writes it: the open tag with its id, src, timing,
// size, class, style, overrides and other attributes, then an end tag unless it is an img; a value
// the browser refuses raises TypeError.
std::string clipTag(const jsval::Value& clip);
// A track's open <section> tag: its attrs in order, then hidden, muted and locked where they hold;
// an attribute name that cannot be written raises TypeError.
std::string sectionTag(const jsval::Value& track);
// The viewport meta of the stage's w and h as the browser's String writes them; a double quote in
// either raises TypeError.
std::string viewportTag(const jsval::Value& stage);

// The same, appending to out (the writer builds one growing buffer). When a TypeError is raised,
// out may have gained part of the tag.
void appendClipTag(const jsval::Value& clip, std::string& out);
void appendSectionTag(const jsval::Value& track, std::string& out);

}  // namespace fw::filmdoc
