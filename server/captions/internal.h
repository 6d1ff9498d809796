// The inner steps behind captions's public headers, shared by its sources and its tests.
#pragma once

#include <cstdint>

#include "captions/align.h"
#include "captions/film.h"
#include "captions/source.h"
#include "captions/spoken.h"
#include "captions/style.h"
#include "captions/subtitles.h"
#include "captions/text16.h"

namespace fw::captions {

// The last code point of non-empty units (a final surrogate pair gives its code point).
std::uint32_t lastRune(std::u16string_view u);

// The probe's facts of ffprobe's JSON output ("streams" and "format"); not worked when it is no JSON.
Probe probeOf(std::string_view json);
// Whether a heard file without a transcript is listed: a sound file when its role is voice, a video
// when it has a sound stream.
bool wantsTranscript(const ToolPaths& tools, const std::filesystem::path& root, std::string_view rel);

// Whether path names the transcript of src or one of its translations.
bool transcriptOf(std::string_view src, std::string_view path);
// A cue text as the editor's: typedText16 (no control characters, white space runs as one space,
// trimmed), at most 2000 UTF-16 units.
std::string cleanText(std::string_view text);
// A number brought to a whole ms (a half upward); NaN for anything that is no number.
double whole(const jsval::Value& v);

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

// The look of that name ("outline", "bar", "bold", "yellow", "clean"), or none for another name.
std::optional<Look> look(std::string_view name);
// The font size of a size preset ("sm" 3.2, "md" 4.0, "lg" 5.2), or none for another name.
std::optional<double> presetSize(std::string_view name);

// The default style with the named look's font, fill and layers; the outline for an unknown name.
Style withLook(std::string_view name);

// The number in decimal, left-padded with "0" to the width, never cut.
std::string pad(long long n, int width);
// ms as hh:mm:ss,mmm, rounded as the browser rounds, hours never cut, negative times as zero.
std::string srtStamp(double ms);

}  // namespace fw::captions
