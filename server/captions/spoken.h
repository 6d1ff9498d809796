// Spoken lines from recognised words: a recognised (or generated) text with the times of its words
// cut into lines short enough to read as one subtitle line, at sentence ends, at clause marks once
// a line is long enough, at the last space, at the longest pause or after a Chinese particle, each
// timed from its first word and held long enough to be read.
//
//   std::vector<SpokenLine> lines = captions::SpokenLines(text, words, durationMs);
//   captions::WriteTranscript(root, src, "", {lines, "", false});
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captions/text16.h"
#include "captions/transcript.h"

namespace fw::captions {

// One recognised word as the recogniser gives it: its text as written in the recognised text and
// its times in seconds (the end absent when unknown).
struct Word {
  std::string Token;
  double StartSec = 0;
  std::optional<double> EndSec;
};

// The text cut into spoken lines, timed by the words found in it (in order, case and all), or spread
// over the text's reading time (or over `endMs`) by width when none is found. `endMs`, the media's
// length, bounds the last line; it is ignored when not finite. An empty text gives no lines.
std::vector<SpokenLine> SpokenLines(std::string_view text, const std::vector<Word>& words,
                                    std::optional<double> endMs = std::nullopt);
// The text without bracketed lower-case sound tags ("[laughs] "), double spaces folded, trimmed.
std::string StripAudioTags(std::string_view text);
// The width in cells: an East Asian wide character 1, anything else (a pair above U+FFFF too) 0.5.
double cells(std::u16string_view u);
// Whether the lines are single recognised words, one per cue: more than 80% of at least 3 lines
// hold no white space and last less than 1.2 s.
bool wordCues(const std::vector<SpokenLine>& lines);
// Such word cues joined into one text (one-unit cues run together, others joined by joinParts) and
// cut into spoken lines, the last cue's end bounding the last line.
std::vector<SpokenLine> linesOfWords(const std::vector<SpokenLine>& lines);
// The non-empty parts joined by single spaces, except where the unit before or after a seam is CJK.
u16 joinParts(const std::vector<u16>& parts);
// Whether the unit is Han, Hiragana, Katakana or Hangul (a surrogate never is).
bool isCJK16(char16_t c);

}  // namespace fw::captions
