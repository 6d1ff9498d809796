// What a subtitle shows of a piece of a transcript: the transcript keeps what was said, hesitations
// included, and a viewer reads it without false starts, fillers, a detached trailing ellipsis,
// half-width punctuation between Chinese characters, doubled spaces or punctuation at its start.
// The transcript files are never changed by it: only the cues the film's captions make.
//
//   std::string shown = captions::CaptionText("So, um, we went", false);  // "So, we went"
//   if (shown.empty()) skip();  // nothing left to read
#pragma once

#include <string>
#include <string_view>

namespace fw::captions {

using Runes = std::u32string;

// The text shown for a piece: every cleanup step in turn, then the subtitle end and a trim; empty
// when no letter or digit is left. With `umIsWord` "um" is a word of the language spoken and stays.
std::string CaptionText(std::string_view text, bool umIsWord);
// The text without lead punctuation (white space, . , : ; ? ! … and their full-width forms) at its
// start and without tail punctuation (white space, , : ; 、 and full-width , : ;) at its end: the
// sentence ends stay at the end.
std::string edgePunct(std::string_view text);

// A short word broken off with "-" and a space and said again in full ("I- I think") loses the
// broken-off word, its hyphen and the space after it.
Runes dropFalseStarts(const Runes& r);
// ", ; : ? !" after a Han character, before the end, a Han character or an opening mark, become
// their full-width forms, taking the place of the white space before them.
Runes fullWidthPunct(const Runes& r);
// Words (runs between spaces and sentence punctuation) for which `test` holds are dropped with one
// comma right after them, unless `keep`.
Runes dropWords(const Runes& r, bool (*test)(const Runes& word), bool keep);
// A detached trailing ellipsis ("Well ..." or "Well …") goes with the white space around it.
Runes dropTrailingEllipsis(const Runes& r);
// Runs of two or more white-space code points as one space; a single one stays as it is.
Runes squeezeSpace(const Runes& r);
// The filler words: 呃, 嗯, 额, and ignoring case uh, erm, mm.., hmm.., mhm.
bool isFiller(const Runes& word);
// "um" in any letter case.
bool isUm(const Runes& word);

Runes runesOf(std::string_view s);
std::string textOf(const Runes& r);

}  // namespace fw::captions
