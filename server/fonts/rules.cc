/*
 * Pulls font facts out of raw text with patterns and small scanners. ParseFontFaces strips
 * comments, takes the bodies of the @font-face rules, and lets faceOf split them into
 * declarations, whose src value sourcesOf turns into paths, addresses or local names.
 * FontFamiliesUsed removes those same rules first and then reads the remaining font declarations
 * through FamiliesIn. splitOutside and unquote serve both paths, and ResolveIn decides which
 * references stay inside the project. Unreadable weights travel as NaN until WeightRange replaces
 * them.
 */
#include "fonts/rules.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "base/ascii.h"
#include "base/encode.h"
#include "base/paths.h"
#include "base/utf16.h"
#include "fonts/internal.h"
#include "jsval/value.h"

namespace fw::fonts {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// JavaScript's white space as the body of a character class.
constexpr std::string_view kSpace =
    "\\t\\n\\x{0B}\\f\\r "
    "\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}";

// The pattern with \S and \s standing for JavaScript's white space (RE2's own \s is ASCII only);
// inside a character class \s adds the white space to the class.
std::string jsRe(std::string_view pattern) {
  // The white space is spliced in bare inside a class and gets its own brackets outside one: [\s;]
  // keeps a single pair, while a lone \S becomes a negated class. Patterns must use \S outside
  // classes, as those below do.
  std::string out;
  bool inClass = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      char n = pattern[i + 1];
      if (n == 's' && inClass)
        out += kSpace;
      else if (n == 's' || n == 'S')
        out += (n == 's' ? "[" : "[^") + std::string(kSpace) + "]";
      else
        out += pattern.substr(i, 2);
      // The escaped character is passed over too, so an escaped bracket neither opens nor closes a
      // class.
      ++i;
      continue;
    }
    if (c == '[' && !inClass) {
      inClass = true;
      out += c;
      // A "]" right after the opening (or after "^") belongs to the class.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (c == ']' && inClass) inClass = false;
    out += c;
  }
  return out;
}

std::string withSpace(std::string_view before, std::string_view after) {
  // The joined pattern still goes through jsRe, which copies escapes such as \x{a0} unchanged.
  return std::string(before) + std::string(kSpace) + std::string(after);
}

// Every pattern, built once with JavaScript's white space.
struct Patterns {
  // (?s) lets a comment run over line ends, and the lazy .*? stops at the first closing mark
  // instead of the last.
  RE2 comment{jsRe(R"re((?s)/\*.*?\*/)re")};
  // The dot does not cross a line end and $ means the end of the text, so when a line end parts
  // a.css?x from y#z, only #z is cut.
  RE2 afterQuery{jsRe(R"re([?#].*$)re")};
  // A drive such as C: has the shape of a scheme and matches too.
  RE2 scheme{jsRe(R"re((?i)^[a-z][a-z0-9+.-]*:)re")};
  RE2 localSource{jsRe(R"re((?i)^local\(\s*([^)]*)\))re")};
  RE2 urlSource{jsRe(R"re((?i)^url\(\s*(?:"([^"')]*)"|'([^"')]*)'|([^"')]*))\s*\))re")};
  RE2 format{jsRe(R"re((?i)format\(\s*["']?([^"')]+)["']?\s*\))re")};
  RE2 dataAddress{jsRe(R"re((?i)^data:)re")};
  RE2 webAddress{jsRe(R"re((?i)^https?://)re")};
  // The body ends at the first closing brace, so a ${name} placeholder cuts it short at ${name,
  // which unresolvedFamily still recognises.
  RE2 fontFaceRule{jsRe(R"re((?i)@font-face\s*\{([^}]*)\})re")};
  RE2 unresolvedFamily{jsRe(R"re(\$\{|var\()re")};
  RE2 italicStyle{jsRe(R"re((?i)^(italic|oblique)\b)re")};
  RE2 important{jsRe(R"re((?i)!important\s*$)re")};
  RE2 notAFamily{jsRe(R"re((?i)[${}()<>]|^--|^var\b)re")};
  // A size must come before the families, with an optional line height: italic bold 16px/1.5
  // 'Example Sans', sans-serif yields 'Example Sans', sans-serif.
  RE2 fontShorthand{jsRe(
      R"re((?i)(?:^|\s)(?:[\d.]+(?:px|em|rem|pt|%|vw|vh|vmin|vmax|ch|ex)|(?:xx?-)?(?:small|large)|medium|larger|smaller))re"
      R"re((?:\s*/\s*\S+)?\s+([^\n\r\x{2028}\x{2029}]+)$)re")};
  // The whole tag is the group, so that every tag can be taken in turn.
  RE2 linkTag{jsRe(R"re((?i)(<link\b[^>]*>))re")};
  RE2 stylesheetRel{jsRe(R"re((?i)\brel\s*=\s*["']?[^"'>]*\bstylesheet\b)re")};
  RE2 href{jsRe(withSpace(R"re((?i)\bhref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^)re", R"re(>]+)))re"))};
  RE2 import{jsRe(withSpace(R"re((?i)@import\s+(?:url\(\s*)?["']?([^"')re", R"re(;]+)["']?\s*\)?)re"))};
  // The character before the name must be a boundary, so xfont-family does not count. The value
  // stops at a double quote, backtick or closing brace, which ends it inside style attributes and
  // script strings.
  RE2 familyDeclaration{jsRe(R"re((?i)(?:^|[\s;{"'`])font-family\s*:\s*([^;}"`<>]+))re")};
  RE2 fontDeclaration{jsRe(R"re((?i)(?:^|[\s;{"'`])font\s*:\s*([^;}"`<>]+))re")};
};

const Patterns& re() {
  // Built at the first call and never freed, so the reference stays valid until the program ends.
  static const Patterns* p = new Patterns();
  return *p;
}

// Entries are in lower case because FamiliesIn lower-cases a name before looking it up.
constexpr std::array<std::string_view, 21> kGeneric{
    "serif",     "sans-serif", "monospace",     "cursive",       "fantasy",
    "system-ui", "ui-serif",   "ui-sans-serif", "ui-monospace",  "ui-rounded",
    "emoji",     "math",       "fangsong",      "-apple-system", "blinkmacsystemfont",
    "inherit",   "initial",    "unset",         "revert",        "revert-layer",
    "default"};

std::string posixDir(std::string_view p) {
  auto slash = p.rfind('/');
  // A holder without a slash, the empty one included, stands in the project root.
  return slash == std::string_view::npos ? "." : CleanPath(p.substr(0, slash + 1), false);
}

// The text of whichever of the three alternatives took part.
std::string_view firstTaken(const std::array<re2::StringPiece, 3>& alts) {
  // A group that took no part has a null data pointer, while one that matched empty text, as in
  // url(""), does not.
  for (const re2::StringPiece& a : alts)
    if (a.data()) return std::string_view(a.data(), a.size());
  return {};
}

std::vector<Src> sourcesOf(std::string_view value, std::string_view holder) {
  std::vector<Src> out;
  // Commas inside parentheses do not split, so a base64 data: address stays in one piece.
  for (const std::string& piece : splitOutside(value, ',')) {
    std::string local;
    if (RE2::PartialMatch(piece, re().localSource, &local)) {
      out.push_back(Src{.Local = unquote(local)});
      continue;
    }
    // These point into piece, so the chosen text is copied into ref.
    std::array<re2::StringPiece, 3> alts;
    if (!RE2::PartialMatch(piece, re().urlSource, &alts[0], &alts[1], &alts[2])) continue;
    std::string ref(firstTaken(alts)), format;
    RE2::PartialMatch(piece, re().format, &format);
    if (RE2::PartialMatch(ref, re().dataAddress)) continue;
    // A path in the project comes first; a reference that is neither that nor an http or https
    // address, such as C:/x.ttf, gives no source.
    if (auto path = ResolveIn(holder, ref)) {
      out.push_back(Src{.Path = *path, .Format = format});
    } else if (RE2::PartialMatch(ref, re().webAddress)) {
      out.push_back(Src{.URL = ref, .Format = format});
    }
  }
  return out;
}

std::optional<FontFace> faceOf(std::string_view body, std::string_view file) {
  std::map<std::string, std::string> decl;
  for (const std::string& piece : splitOutside(body, ';')) {
    auto colon = piece.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    // A later declaration of the same property replaces an earlier one.
    decl[AsciiLower(JSTrim(piece.substr(0, colon)))] = JSTrim(piece.substr(colon + 1));
  }
  FontFace f;
  // Looking up an absent property yields an empty string: here that means no face, further down
  // weight 400 and no sources.
  f.Family = unquote(decl["font-family"]);
  if (f.Family.empty() || RE2::PartialMatch(f.Family, re().unresolvedFamily)) return std::nullopt;
  if (RE2::PartialMatch(decl["font-style"], re().italicStyle)) f.Style = "italic";
  f.Weight = WeightRange(decl["font-weight"]);
  f.Sources = sourcesOf(decl["src"], file);
  f.File = std::string(file);
  return f;
}

// Every match's first group, in order; "^" holds only at the start of the whole text.
std::vector<std::string> allGroups(std::string_view text, const RE2& pattern) {
  std::vector<std::string> out;
  re2::StringPiece m[2];
  std::size_t pos = 0;
  while (pos <= text.size() && pattern.Match(text, pos, text.size(), RE2::UNANCHORED, m, 2)) {
    out.emplace_back(m[1].data() ? std::string(m[1].data(), m[1].size()) : std::string());
    std::size_t end = static_cast<std::size_t>(m[0].data() - text.data()) + m[0].size();
    // An empty match would leave pos where it is and loop forever, so the search moves on by one
    // byte.
    pos = end > pos ? end : pos + 1;
  }
  return out;
}

void addNames(std::vector<std::string>& out, std::string_view value) {
  for (std::string& name : FamiliesIn(value))
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
}

// A reading of one weight token; nothing when it is unreadable.
double weightToken(std::string_view t) {
  if (t == "normal") return 400;
  if (t == "bold") return 700;
  // Relative words such as "lighter" fall through to here and come out as NaN.
  return jsNumber(t);
}

// A 0b, 0o or 0x integer of at most 64 bits; NaN for a digit outside the base or anything else.
double prefixedInteger(std::string_view digits, int base) {
  std::uint64_t v = 0;
  for (char c : digits) {
    int d = HexDigitValue(c);
    if (d < 0 || d >= base) return kNaN;
    // Checked before multiplying, because unsigned overflow would wrap silently: v * base + d fits
    // exactly when v is at most (max - d) / base.
    if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) /
                static_cast<std::uint64_t>(base))
      return kNaN;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  return static_cast<double>(v);
}

// Whether the token is a decimal: a sign, digits with a point and fraction, an exponent.
bool decimalShape(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  // Digits may stand on either side of the point, so .5 and 5. pass, but a lone point does not.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exp;
    if (exp == 0) return false;
  }
  // Anything left over, such as the px of 12px, makes the token no number.
  return i == t.size();
}

}  // namespace

std::vector<std::string> splitOutside(std::string_view text, char sep) {
  std::vector<std::string> out;
  char quote = 0;
  int depth = 0;
  std::size_t start = 0;
  // Pieces are trimmed and empty ones dropped, so a trailing separator adds nothing.
  auto piece = [&](std::size_t end) {
    std::string p = JSTrim(text.substr(start, end - start));
    if (!p.empty()) out.push_back(std::move(p));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      // The character after a backslash is skipped, so an escaped quote does not close the string.
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '"' || c == '\'')
      quote = c;
    else if (c == '(')
      ++depth;
    else if (c == ')')
      depth = std::max(0, depth - 1);
    else if (c == sep && depth == 0) {
      piece(i);
      start = i + 1;
    }
  }
  // An unclosed quote or parenthesis leaves all the text after it in this last piece.
  piece(text.size());
  return out;
}

std::string unquote(std::string_view s) {
  std::string t = JSTrim(s);
  // Two characters are needed, or a lone quote mark would count as both ends.
  if (t.size() >= 2 && (t[0] == '"' || t[0] == '\'') && t.back() == t[0])
    t = JSTrim(std::string_view(t).substr(1, t.size() - 2));
  return t;
}

double jsNumber(std::string_view t) {
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'b' || t[1] == 'o' || t[1] == 'x'))
    return prefixedInteger(t.substr(2), t[1] == 'b' ? 2 : t[1] == 'o' ? 8 : 16);
  if (t.find('_') != std::string_view::npos) return kNaN;
  // Signs are looked past because a signed prefix, as in -0x10, is not a number in JavaScript.
  std::string_view bare = t.substr(std::min(t.find_first_not_of("+-"), t.size()));
  if (bare.starts_with("0x") || bare.starts_with("inf") || bare.starts_with("nan")) return kNaN;
  if (!decimalShape(t)) return kNaN;
  std::string s(t);
  errno = 0;
  double v = std::strtod(s.c_str(), nullptr);
  // A value too large for a double, such as 1e999, counts as unreadable.
  return std::isinf(v) ? kNaN : v;
}

std::string uncomment(std::string_view text) {
  std::string s(text);
  // A space takes the comment's place so that the words around it do not join.
  RE2::GlobalReplace(&s, re().comment, " ");
  return s;
}

std::pair<double, double> WeightRange(std::string_view value) {
  std::string low = AsciiLower(JSTrim(value));
  std::vector<std::string_view> tokens;
  std::string_view rest = low;
  for (std::string_view t : JSFields(rest))
    if (!t.empty()) tokens.push_back(t);
  double a = tokens.empty() ? 400 : weightToken(tokens[0]);
  // One token stands for both ends, and a third is ignored: 300 600 999 gives 300 to 600.
  double b = tokens.size() < 2 ? a : weightToken(tokens[1]);
  // One unreadable end discards both, so "100 lighter" gives 400 to 400.
  if (!std::isfinite(a) || !std::isfinite(b)) return {400, 400};
  return {std::min(a, b), std::max(a, b)};
}

std::optional<std::string> ResolveIn(std::string_view holder, std::string_view ref) {
  std::string r = JSTrim(ref);
  // Done before decoding, so an escaped %3F stays part of the file name.
  RE2::Replace(&r, re().afterQuery, "");
  if (r.empty() || RE2::PartialMatch(r, re().scheme) || r[0] == '/' || r[0] == '\\') return std::nullopt;
  std::string decoded;
  // An escape that is malformed (%zz) or decodes to invalid UTF-8 (%ff) leaves the reference as
  // written.
  if (!PercentDecode(r, false, &decoded) || !IsUtf8(decoded)) decoded = r;
  std::string path = CleanPath(posixDir(holder) + "/" + decoded);
  if (path == ".." || path.starts_with("../")) return std::nullopt;
  return path;
}

std::vector<std::string> StylesheetsOf(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& tag : allGroups(text, re().linkTag)) {
    if (!RE2::PartialMatch(tag, re().stylesheetRel)) continue;
    std::array<re2::StringPiece, 3> alts;
    if (!RE2::PartialMatch(tag, re().href, &alts[0], &alts[1], &alts[2])) continue;
    std::string_view href = firstTaken(alts);
    if (!href.empty()) out.emplace_back(href);
  }
  for (std::string& ref : allGroups(uncomment(text), re().import))
    if (!ref.empty()) out.push_back(std::move(ref));
  return out;
}

std::vector<FontFace> ParseFontFaces(std::string_view text, std::string_view file) {
  std::vector<FontFace> out;
  // Comments go first, so that a closing brace inside one cannot end a rule early.
  for (const std::string& body : allGroups(uncomment(text), re().fontFaceRule))
    if (auto f = faceOf(body, file)) out.push_back(std::move(*f));
  return out;
}

std::vector<std::string> FamiliesIn(std::string_view value) {
  std::string v(value);
  // Removed before splitting, or the last name would read "serif !important" and miss the generic
  // list.
  RE2::Replace(&v, re().important, "");
  std::vector<std::string> out;
  for (const std::string& piece : splitOutside(v, ',')) {
    std::string name = unquote(piece);
    if (name.empty() || RE2::PartialMatch(name, re().notAFamily)) continue;
    // The name is already unquoted, so a quoted 'serif' is dropped as well. Repeats stay in the
    // result; addNames filters them.
    if (std::find(kGeneric.begin(), kGeneric.end(), AsciiLower(name)) != kGeneric.end()) continue;
    out.push_back(std::move(name));
  }
  return out;
}

std::vector<std::string> FontFamiliesUsed(std::string_view text) {
  std::string s = uncomment(text);
  RE2::GlobalReplace(&s, re().fontFaceRule, " ");
  std::vector<std::string> out;
  // The font-family values are taken before the font shorthands, so q{font:12px A}
  // p{font-family:B} gives B, then A.
  for (const std::string& value : allGroups(s, re().familyDeclaration)) addNames(out, value);
  for (const std::string& value : allGroups(s, re().fontDeclaration)) {
    // A string of its own, because the trimmed text it is matched from is gone after the
    // condition. A shorthand without a size, such as inherit, gives nothing.
    std::string families;
    if (RE2::PartialMatch(JSTrim(value), re().fontShorthand, &families) && !families.empty())
      addNames(out, families);
  }
  return out;
}

std::string SrcJSON(const Src& s) { return jsval::Stringify(SrcValue(s)); }

jsval::Value SrcValue(const Src& s) {
  jsval::Value v = jsval::Value::NewObject();
  // The local name is the fallback, so a source with no field set still gets a member, with empty
  // text.
  if (!s.Path.empty())
    v.Set("path", jsval::Value::NewString(s.Path));
  else if (!s.URL.empty())
    v.Set("url", jsval::Value::NewString(s.URL));
  else
    v.Set("local", jsval::Value::NewString(s.Local));
  if (!s.Format.empty()) v.Set("format", jsval::Value::NewString(s.Format));
  return v;
}

}  // namespace fw::fonts
