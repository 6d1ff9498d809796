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

// ---- White space, case, lines --------------------------------------------------------------------

// The text in lower case as the browser's toLowerCase gives it (simple mapping; U+0130 becomes
// "i" + U+0307). Bytes that are not UTF-8 come out as U+FFFD.
std::string jsLower(std::string_view s);

// The same, for many lookups into one text (lineAt is linear per call).
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  int lineAt(std::size_t pos) const;

 private:
  std::vector<std::size_t> feeds_;  // offsets of every "\n", ascending
};

// ---- Numbers ---------------------------------------------------------------------------------------

// A number read from text, and whether the reading holds (for jsToNumber: whether it is finite).
struct NumOK {
  double value = 0;
  bool ok = false;
};

// One declaration of a style attribute: the property trimmed and lower-cased, the value trimmed.
struct Declaration {
  std::string property;
  std::string value;
};

// ---- Clips -----------------------------------------------------------------------------------------

// The kind of clip a file makes: "page", "still", "video", "sound", or "" for none.
std::string_view ClipKind(std::string_view src);
// A run of percent escapes to its text; the error "URI malformed" when its bytes are not UTF-8.
Result<std::string> decodeURIComponent(std::string_view s);

// A new clip id for the src that is not in use: the file's stem, or the stem followed by "-2", "-3"...
// The set is only read; callers add the id before naming the next clip.
std::string ClipIDFor(std::string_view src, const std::unordered_set<std::string>& used);
std::string ClipIDFor(std::string_view src, const std::function<bool(std::string_view)>& inUse);

}  // namespace fw::filmdoc
