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

}  // namespace fw::captions
