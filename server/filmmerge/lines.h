// The line merge of text files other than film.html: an agent's write merged with the person's text
// against a kept version, line by line, and the line distances the store chooses that version by.
//
//   LineMerge r = MergeLines(base, ours, theirs, "ours");   // r.ok false: too far apart to merge
//   std::int64_t d = LineDistance(kept, written);
//
// Texts are bytes; lines end after each line feed (a CR stays in its line). Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw::filmmerge {

// The most insertions plus deletions the line match searches before it gives up.
inline constexpr int kMaxLineEdits = 4000;
// What LinesNew and LineDistance answer when the match gives up.
inline constexpr std::int64_t kTooFar = INT64_MAX;

using Lines = std::vector<std::string_view>;

// The text split after every line feed; views into the text.
Lines splitLines(std::string_view text);
// For each line of a, the index of the line of b it is paired with, or -1 (Myers' diff after the common
// prefix and suffix); ok false when more than kMaxLineEdits edits lie between them.
struct LineMatch {
  std::vector<int> match;
  bool ok = false;
};

struct LineHunk {
  std::size_t start = 0, end = 0;  // the base lines it replaces
  Lines lines;                     // the side's lines in their place
  bool ours = false;
};

struct LineMerge {
  std::string merged;
  bool ok = false;  // false only when a line match gives up; merged is then empty
};
LineMerge MergeLines(std::string_view base, std::string_view ours, std::string_view theirs,
                     std::string_view prefer);
// The lines of b the match of a with b does not pair; kTooFar when it gives up.
std::int64_t LinesNew(std::string_view a, std::string_view b);
// Lines deleted plus lines inserted from a to b; kTooFar when the match gives up.
std::int64_t LineDistance(std::string_view a, std::string_view b);

}  // namespace fw::filmmerge
