// Subtitle pieces: one spoken line cut into the subtitles shown one after another while it is
// heard. A piece fits one row (16 cells of CJK text, 42 code points of other text), shows for at
// least 700 ms and at most about 7 s, and ends where the speech breaks: at a long pause, a sentence
// or clause end, never inside a number with its unit.
//
//   for (const Piece& p : captions::SegmentLine(line.Text, line.Marks, line.StartMs, line.EndMs))
//     show(p.Text, p.StartMs, p.EndMs);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "captions/transcript.h"

namespace fw::captions {

// One subtitle piece of a line: its text (the line's UTF-16 units From..To), when it shows, the
// marks of its words (Index counted from the piece's start) and its place in the line from 0.
struct Piece {
  std::string Text;
  double StartMs = 0, EndMs = 0;
  std::vector<Mark> Marks;
  int Part = 0;
  long From = 0, To = 0;
};

// The pieces of one line, in order, at least one (an empty text gives one empty piece). A line that
// needs no cut comes back whole: trimmed, with its own times and its marks unchanged.
std::vector<Piece> SegmentLine(std::string_view text, const std::vector<Mark>& marks, double startMs,
                               double endMs);

}  // namespace fw::captions
