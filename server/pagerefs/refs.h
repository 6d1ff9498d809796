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

struct HtmlScan {
  std::vector<std::string> refs;                     // attribute addresses, then the import map's values
  std::vector<std::string> styles;                   // style blocks and style attributes
  std::vector<std::string> scripts;                  // script blocks but import maps
  jsval::Value imports = jsval::Value::NewObject();  // the page's import map: name -> address
};

// The project path of an address found in a file of folder `base` ("" or "." for the project
// folder), or nothing for an address that names no file of the project.
std::optional<std::string> ProjectPath(std::string_view address, std::string_view base);
// The project path of a clip's src, or nothing.
std::optional<std::string> ClipFile(std::string_view src);

// The lower-cased extension (FileExtension's, without its ".") when it is ASCII letters and digits
// to the end; else "".
std::string extOf(std::string_view p);

// The browser's order of texts: by UTF-16 code units.
inline bool lessUTF16(std::string_view a, std::string_view b) { return LessUTF16(a, b); }

}  // namespace fw::pagerefs
