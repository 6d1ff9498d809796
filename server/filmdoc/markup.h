// The lexical floor of film.html: a small HTML scanner that turns the text into a flat list of marks
// with byte positions, and the text rules the reader and the value checks share. Every rule copies what
// a browser's JavaScript does with the same text, so the engine and the film runtime accept the same
// films and place clips on the same seconds. All functions are stateless and safe on any input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"

namespace fw::filmdoc {

// ---- Marks ---------------------------------------------------------------------------------------

enum class MarkType : std::uint8_t {
  kOpen,     // a start tag
  kClose,    // an end tag
  kComment,  // <!-- ... -->
  kDoctype,  // any other <! or <? declaration
  kText,
};
// "open", "close", "comment", "doctype" or "text".
std::string_view MarkTypeName(MarkType t);

struct Attr {
  std::string name;       // lower-cased by jsLower
  std::string value;      // character references decoded; empty when bare
  std::size_t start = 0;  // first byte of the name
  std::size_t end = 0;    // just after the value (past a closing quote), or after the name when bare
  bool bare = false;      // written without "="
};

struct Mark {
  MarkType typ = MarkType::kText;
  std::string name;          // tag name in lower case; empty for comments, declarations and text
  std::vector<Attr> attrs;   // in the order written (end tags keep theirs too)
  std::size_t start = 0;     // inclusive byte offset
  std::size_t end = 0;       // exclusive byte offset
  bool selfClosing = false;  // the tag ended with "/>"
  // A text mark's characters exactly as written (references are not decoded in text). It points into
  // the scanned text, which must outlive the marks.
  std::string_view text;
  bool raw = false;  // the content of a raw-text element (script, style, iframe, ...)

  bool isOpen(std::string_view n) const { return typ == MarkType::kOpen && name == n; }
  bool isClose(std::string_view n) const { return typ == MarkType::kClose && name == n; }
};

// Scans the text into its marks, in text order. The marks cover the text exactly: each begins where
// the one before ends, the first at 0 and the last at the end. Linear in the length of the text.
std::vector<Mark> markup(std::string_view text);

// Whether a (lower-case) element name has raw-text content, text up to its own end tag.
bool isRawTextElement(std::string_view name);

// An attribute value with its numeric and named character references replaced.
std::string decode(std::string_view value);

// ---- White space, case, lines --------------------------------------------------------------------

// The text in lower case as the browser's toLowerCase gives it (simple mapping; U+0130 becomes
// "i" + U+0307). Bytes that are not UTF-8 come out as U+FFFD.
std::string jsLower(std::string_view s);
// A regular-expression fragment (RE2 syntax) matching the word with its letters in any case, ASCII
// letters folding only to ASCII: "width" gives [wW][iI][dD][tT][hH].
std::string ciASCII(std::string_view word);

// Lines counted from 1: 1 plus the line feeds before pos (a lone carriage return begins no line).
int lineAt(std::string_view text, std::size_t pos);
// The same, for many lookups into one text (lineAt is linear per call).
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  int lineAt(std::size_t pos) const;

 private:
  std::vector<std::size_t> feeds_;  // offsets of every "\n", ascending
};

// The browser's length of a text, in UTF-16 units.
std::size_t jsLen(std::string_view s);
// The first `units` UTF-16 units of the text; a character split in half gives U+FFFD.
std::string jsSlice16(std::string_view s, std::size_t units);

// ---- Numbers ---------------------------------------------------------------------------------------

// A number read from text, and whether the reading holds (for jsToNumber: whether it is finite).
struct NumOK {
  double value = 0;
  bool ok = false;
};

// JavaScript's Number(s): trimmed; empty is 0; 0x/0o/0b integers of any length; decimal numbers with
// an optional sign and exponent; [+-]Infinity; anything else NaN. ok is whether the value is finite.
NumOK jsToNumber(std::string_view s);
// The value itself: finite, +/-Infinity, or NaN.
double StringToNumber(std::string_view s);

// One time of a media fragment ("90", "2.5", "2:03.5", "1:00:00", "npt:5") to seconds; ok is
// whether it has the form of a time at all.
NumOK fragmentSeconds(std::string_view s);

// One declaration of a style attribute: the property trimmed and lower-cased, the value trimmed.
struct Declaration {
  std::string property;
  std::string value;
};
// A style attribute's declarations in order (";" inside quotes and parentheses does not split).
std::vector<Declaration> declarations(std::string_view style);

// A CSS amount in the unit ("px" or "deg"): "12px", "-.5px", or the bare "0".
NumOK amount(std::string_view value, std::string_view unit);

// ---- Clips -----------------------------------------------------------------------------------------

// Whether a src names a web page (.htm or .html, any case) or a still picture.
bool isPage(std::string_view src);
bool isStill(std::string_view src);
// The kind of clip a file makes: "page", "still", "video", "sound", or "" for none.
std::string_view ClipKind(std::string_view src);
inline std::string_view clipKind(std::string_view src) { return ClipKind(src); }

// Whether the text begins with a scheme ("https:", "file:", "data:"): an address, not a path.
bool hasScheme(std::string_view s);
// The file path a src value (without its fragment) names: runs of percent escapes that spell UTF-8
// are decoded; addresses, bad runs and a lone "%" stay as written.
std::string srcPath(std::string_view src);
// A run of percent escapes to its text; the error "URI malformed" when its bytes are not UTF-8.
Result<std::string> decodeURIComponent(std::string_view s);

// A new clip id for the src that is not in use: the file's stem, or the stem followed by "-2", "-3"...
// The set is only read; callers add the id before naming the next clip.
std::string ClipIDFor(std::string_view src, const std::unordered_set<std::string>& used);
std::string ClipIDFor(std::string_view src, const std::function<bool(std::string_view)>& inUse);
inline std::string clipIdFor(std::string_view src, const std::unordered_set<std::string>& used) {
  return ClipIDFor(src, used);
}

}  // namespace fw::filmdoc
