// The inner steps behind filmdoc's `tagtext.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "filmdoc/tagtext.h"

namespace fw::filmdoc {

[[noreturn]] void throwType(std::string message);

jsval::Value jsLength(const jsval::Value& v);
jsval::Value jsIndex(const jsval::Value& v, std::int64_t i);
std::vector<Entry> entries(const jsval::Value& v);
bool attrQuoted(const jsval::Value& v);

std::string escapeAttr(std::string_view s);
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
std::string toFixedOf(std::string_view arg, const jsval::Value& v);

// Whether a name can stand in a tag as one attribute name that reads back as itself: no white
// space, quotes, "/", "=", "<", ">" or control characters, and short enough for the scanner.
bool safeAttrName(std::string_view name);

std::string clipTag(const jsval::Value& clip);
std::string sectionTag(const jsval::Value& track);
std::string viewportTag(const jsval::Value& stage);

// The same, appending to out (the writer builds one growing buffer). When a TypeError is raised,
// out may have gained part of the tag.
void appendClipTag(const jsval::Value& clip, std::string& out);
void appendSectionTag(const jsval::Value& track, std::string& out);

}  // namespace fw::filmdoc
