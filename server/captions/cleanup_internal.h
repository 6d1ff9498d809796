// The inner steps behind captions's `cleanup.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "captions/cleanup.h"

namespace fw::captions {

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

// The text's code points; ill-formed UTF-8 becomes U+FFFD as DecodeRune reads it.
Runes runesOf(std::string_view s);
// The code points as UTF-8 text.
std::string textOf(const Runes& r);

}  // namespace fw::captions
