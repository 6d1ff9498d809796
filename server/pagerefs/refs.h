// Finding what a film needs: lexical scanners for the addresses in HTML, CSS and scripts (with
// import maps), and the path rules that turn an address into a project path. The scanners build no
// document and run nothing, so a broken page still gives the addresses it holds; everything is
// linear in the text.
//
//   auto scan = pagerefs::htmlRefs(pageText);
//   for (auto& r : scan.refs)
//     if (auto p = pagerefs::ProjectPath(r, "shots")) take(*p);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf16.h"
#include "jsval/value.h"

namespace fw::pagerefs {

// The addresses of url(...) forms in text order, then those of @import forms.
std::vector<std::string> cssRefs(std::string_view css);
// The string literals and template texts of a script in the order they end; a template's
// substitutions come first and leave one NUL in its text.
std::vector<std::string> scriptStrings(std::string_view js);

struct HtmlScan {
  std::vector<std::string> refs;                     // attribute addresses, then the import map's values
  std::vector<std::string> styles;                   // style blocks and style attributes
  std::vector<std::string> scripts;                  // script blocks but import maps
  jsval::Value imports = jsval::Value::NewObject();  // the page's import map: name -> address
};
HtmlScan htmlRefs(std::string_view html);
// Merges the `imports` of an import-map script into `map`; text of another shape adds nothing.
void readImportMap(std::string_view text, const jsval::Value& map);

// The project path of an address found in a file of folder `base` ("" or "." for the project
// folder), or nothing for an address that names no file of the project.
std::optional<std::string> ProjectPath(std::string_view address, std::string_view base);
// The project path of a clip's src, or nothing.
std::optional<std::string> ClipFile(std::string_view src);

// The non-empty parts joined by "/" and cleaned (CleanPath); "." when none is left.
std::string posixJoin(const std::vector<std::string_view>& parts);
std::string posixDirname(std::string_view p);
std::string posixBasename(std::string_view p);
// posixDirname, with "." as "" (the project folder).
std::string dirOf(std::string_view p);
// The lower-cased extension (FileExtension's, without its ".") when it is ASCII letters and digits
// to the end; else "".
std::string extOf(std::string_view p);
// The text without its query or fragment after the last line terminator.
std::string cutQuery(std::string_view s);
// Percent-decoding of a path segment; nothing for a bad escape or bytes that are not UTF-8.
std::optional<std::string> decodeURIComponent(std::string_view s);
// The browser's order of texts: by UTF-16 code units.
inline bool lessUTF16(std::string_view a, std::string_view b) { return LessUTF16(a, b); }

}  // namespace fw::pagerefs
