// The faces of one font file read from its own sfnt tables (TrueType and OpenType fonts and their
// collections): family names, weight, italics, the variable weight axis, the script it is made for
// and whether it can draw that script's sample character. Only the few bytes each answer needs are
// read, through offset reads.
//
//   auto faces = fonts::ReadFaces(fonts::FileReader(fd));   // one Face per font of the file
//   faces[0].Family;                                        // "Noto Sans CJK SC"
//   faces[0].Locale;                                        // "zh-CN"
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::fonts {

// One face read from a font file.
struct Face {
  std::string Family;                // never empty
  std::vector<std::string> Aliases;  // typographic-family and family names, each once, Family among them
  std::string Locale;                // "zh-CN", "ja-JP", "ko-KR" or "latin"
  int Weight = 400;                  // 1 to 1000
  bool Italic = false;
  std::string Sample;                       // the locale's sample character when the face draws it
  std::optional<std::pair<int, int>> Wght;  // a usable variable weight range
  bool Ital = false;                        // a variable italic or slant axis that reaches italics
};

// Gives at most `count` bytes of the file from `offset`: fewer at its end, none for a negative
// offset or a count of zero or less; a read error counts as the end of the data.
using ByteReader = std::function<std::string(std::int64_t offset, std::int64_t count)>;

// A reader of the open file `fd` (read with pread; the caller keeps and closes it).
ByteReader FileReader(int fd);
// A reader of bytes held in memory (they must outlive it).
ByteReader BytesReader(std::string_view bytes);

// The faces of one font file, in the order of its fonts; at most 64 of a collection. A file that is
// too short, or fonts without a usable name table, give none.
std::vector<Face> ReadFaces(const ByteReader& read);

// Whether the character map maps the code point to a glyph other than glyph 0 (formats 4 and 12 of
// the Unicode and Windows Unicode subtables).
bool HasCodepoint(std::string_view cmap, std::uint32_t cp);

// The sample character of a locale ("永", "あ", "한"); empty for "latin".
std::string_view SampleOf(std::string_view locale);

// One kept record of a name table.
struct NameRec {
  int id = 0, lang = 0, platform = 0;
  std::string text;
};

struct Axis {
  std::string tag;
  double min = 0, max = 0;
};

}  // namespace fw::fonts
