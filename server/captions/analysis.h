// The text analysis under subtitle cutting: a spoken line split into atoms (a word, or one CJK
// character, with the opening punctuation before it and the punctuation and spaces after it), a
// time for every UTF-16 unit from the line's word marks, and a description of every boundary
// between neighbouring atoms: must the line break there, does it end a sentence or a clause, may
// it never be cut, and how good a cut it is (lower cost is better).
//
//   u16 t = toU16(line.Text);
//   UnitTimes times = timeline(t, line.Marks, line.StartMs, line.EndMs);
//   Analysis an = analyse(t, true, !line.Marks.empty(), times);
//   Measure m = measuresOf(t, an.Atoms);  // m.width(0, 2) <= m.max: the first two atoms fit a row
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "captions/text16.h"

namespace fw::captions {

// What a CJK subtitle shows of its end: trailing white space gone and, for CJK text not ending in
// an ellipsis or "..", its trailing commas and full stops too («好的。» → «好的»).
std::string SubtitleEnd(std::string_view text);
// Whether "um" in the text is a word of its language (Portuguese, German) rather than a filler:
// at least one in ten of its words, fillers left out, is one of their function words.
bool UmIsWord(std::string_view text);

// One atom of a line: its lead (opening marks) from..coreFrom, its core coreFrom..coreTo and its
// trail (closing marks and spaces) coreTo..to. The atoms of a line cover it without gaps.
struct Atom {
  long from = 0, coreFrom = 0, coreTo = 0, to = 0;
  u16 core, trail, lead;
  bool cjk = false;           // the core is one CJK code point
  bool number = false;        // the core is a number
  double units = 0;           // what it counts towards a subtitle's content: 2 a word, 1 a CJK character
  double start = 0, end = 0;  // ms, when its core's first unit starts and its last unit ends
};

// The boundary between atom k-1 and atom k.
struct Bound {
  bool hard = false;      // the line must break here (a long pause, a sentence end)
  bool sentence = false;  // a sentence ends here outside brackets and quotes
  bool clause = false;    // a clause ends here outside brackets and quotes
  bool glue = false;      // never cut here (a number and its unit)
  double cost = 0;        // how bad a cut here is
  double gap = 0;         // ms of pause between the two atoms
  int depth = 0;          // brackets and quotes open after atom k-1
};

struct Analysis {
  std::vector<Atom> Atoms;
  std::vector<Bound> Bounds;  // one per atom; Bounds[0] is never read
};

// The start and end ms of every unit of a line.
struct UnitTimes {
  std::vector<double> starts, ends;
};

// The width, content and duration of runs of atoms of one line.
struct Measure {
  const u16* text = nullptr;
  const std::vector<Atom>* atoms = nullptr;
  bool cjk = false;  // the line is CJK text: widths in cells, else in code points
  double max = 42;   // the most one row holds: 16 cells or 42 code points
  // Of atoms i..j-1: the width without the last atom's trail, the summed units, and ms from the
  // first core's start to the last core's end.
  double width(std::size_t i, std::size_t j) const;
  double units(std::size_t i, std::size_t j) const;
  double dur(std::size_t i, std::size_t j) const;
};

}  // namespace fw::captions
