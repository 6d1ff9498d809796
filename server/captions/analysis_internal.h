// The inner steps behind captions's `analysis.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "captions/analysis.h"
#include "captions/transcript.h"

namespace fw::captions {

// SubtitleEnd on UTF-16 units, which the public form wraps.
u16 subtitleEnd16(std::u16string_view u);

// How much a code point weighs in speaking time: a CJK or Hangul letter 1, another letter 0.32, a
// space 0.15, a sentence end 2.5, a clause mark or bracket 1.5, anything else 0.
double weightOf(std::uint32_t cp);
// Whether any code point is a CJK or Hangul letter or CJK punctuation.
bool cjkText(std::u16string_view u);
// The width in cells of a subtitle's text: CJK and full-width signs 1, others 0.5.
double subtitleCells16(std::u16string_view u);
// Word timing: each mark's word starts at its mark and takes as long as its letters, spaces and
// punctuation weigh (at most 220 ms per weight unit when the line has marks); without marks the
// line's time is shared out by weight.
UnitTimes timeline(std::u16string_view u, const std::vector<Mark>& marks, double startMs, double endMs);
// The atoms and bounds of a line; atom times from `times` with `withTimes`, pauses between atoms
// measured with `withGaps`.
Analysis analyse(std::u16string_view u, bool withTimes, bool withGaps, const UnitTimes& times);
// The measure of a line; it refers to `u` and `atoms`, which must outlive it.
Measure measuresOf(const u16& u, const std::vector<Atom>& atoms);

}  // namespace fw::captions
