// The font facts in the text of one stylesheet or page: the @font-face rules it declares, the font
// families it uses (in font-family and font declarations, in style sheets, style attributes and
// script strings alike) and the stylesheets it links or imports. Text patterns and small scanners
// only, no CSS or HTML parser: a rule or link anywhere in the text counts, HTML comments included.
// Numbers and white space follow JavaScript's rules rather than CSS's.
//
//   auto faces = fonts::ParseFontFaces(css, "css/site.css");  // family, weight range, style, src
//   fonts::FontFamiliesUsed("p{font-family:'Example Sans',serif}");  // {"Example Sans"}
//   fonts::ResolveIn("css/site.css", "../x.woff");             // "x.woff"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jsval/value.h"

namespace fw::fonts {

// One source of a @font-face rule: exactly one of Path, URL and Local is set (none for an empty
// local name).
struct Src {
  std::string Path;    // project-relative path of a font file in the project
  std::string URL;     // an http or https address
  std::string Local;   // the name of an installed font
  std::string Format;  // the format() beside a URL or path; empty when none
};

// One @font-face rule.
struct FontFace {
  std::string Family;                          // unquoted, in its own letter case
  std::pair<double, double> Weight{400, 400};  // low and high; equal for one weight
  std::string Style = "normal";                // "italic" or "normal"
  std::vector<Src> Sources;
  std::string File;  // project-relative path (with "/") of the file holding the rule
};

// The project-relative path a reference of the file `holder` ("" for the project root) leads to, or
// nothing: the query and fragment are dropped and the rest percent-decoded; addresses with a scheme,
// drives, rooted paths and paths that leave the project do not resolve.
std::optional<std::string> ResolveIn(std::string_view holder, std::string_view ref);

// The stylesheet references of a text as written: <link rel=stylesheet> hrefs first, then @import
// targets (outside CSS comments).
std::vector<std::string> StylesheetsOf(std::string_view text);

// The @font-face rules of the text (outside CSS comments), each with `file` as its File; rules
// without a usable family are left out.
std::vector<FontFace> ParseFontFaces(std::string_view text, std::string_view file);

// The families the text uses, each once, in order of first use; declarations inside @font-face rules
// and generic families do not count.
std::vector<std::string> FontFamiliesUsed(std::string_view text);

// The family names of a font-family value (or of a font shorthand's family part), in order; generic
// families, placeholders and var() references are dropped.
std::vector<std::string> FamiliesIn(std::string_view value);

// The low and high ends of a font-weight value: "normal" 400, "bold" 700, numbers as JavaScript reads
// them; anything unreadable gives 400 to 400.
std::pair<double, double> WeightRange(std::string_view value);

// The JSON object of a source: {"path"|"url"|"local": text, "format"?: text}.
std::string SrcJSON(const Src& s);
// The same as a value.
jsval::Value SrcValue(const Src& s);

}  // namespace fw::fonts
