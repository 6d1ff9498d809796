// The inner steps behind pagerefs's `refs.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "pagerefs/refs.h"

namespace fw::pagerefs {

// The addresses of url(...) forms in text order, then those of @import forms.
std::vector<std::string> cssRefs(std::string_view css);
// The string literals and template texts of a script in the order they end; a template's
// substitutions come first and leave one NUL in its text.
std::vector<std::string> scriptStrings(std::string_view js);

// What a page's HTML refers to, comments left out: its attribute addresses, style and script texts
// and import map (see HtmlScan).
HtmlScan htmlRefs(std::string_view html);
// Merges the `imports` of an import-map script into `map`; text of another shape adds nothing.
void readImportMap(std::string_view text, const jsval::Value& map);

// The non-empty parts joined by "/" and cleaned (CleanPath); "." when none is left.
std::string posixJoin(const std::vector<std::string_view>& parts);
// Node's path.posix.dirname: the path without its last part and trailing slashes, "/" or "." when
// nothing is left.
std::string posixDirname(std::string_view p);
// The last part of the path, trailing slashes ignored; "/" for the root.
std::string posixBasename(std::string_view p);
// posixDirname, with "." as "" (the project folder).
std::string dirOf(std::string_view p);
// The text without its query or fragment after the last line terminator.
std::string cutQuery(std::string_view s);
// Percent-decoding of a path segment; nothing for a bad escape or bytes that are not UTF-8.
std::optional<std::string> decodeURIComponent(std::string_view s);

}  // namespace fw::pagerefs
