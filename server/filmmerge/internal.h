// The inner steps behind filmmerge's public headers, shared by its sources and its tests.
#pragma once

#include "filmmerge/kept.h"
#include "filmmerge/lines.h"

namespace fw::filmmerge {

// The stage of a kept Stage text: undefined for "-". Throws KeptTextError when the text does not parse.
Value parseStage(const std::string& stage);

// The browser length of UTF-8 bytes.
std::int64_t jsLength(std::string_view s);

// The differing units of two versions of one clip and what they cost: an entry only the new clip has
// is listed but costs nothing, and the units of an added or removed entry are not listed.
ClipsApart unitsApart(const Value& oldClip, const Value& newClip);

// Parses a kept text; throws KeptTextError when it does not parse.
Value parseKept(std::string_view text);

// The pairing of a's lines with b's (see LineMatch): the common prefix and suffix first, then
// Myers' diff between them, which gives up (ok false, no pairs) past kMaxLineEdits edits.
LineMatch matchLines(const Lines& a, const Lines& b);

// The side's changes against the base as hunks in base order, read from the match of base with
// side: each run of unpaired base lines with the side's lines in its place, marked as ours when
// `ours`.
std::vector<LineHunk> lineHunks(const Lines& base, const Lines& side, const std::vector<int>& match,
                                bool ours);
// Both sides changed one stretch: the side named by prefer ("ours" or else theirs) wins where they
// cannot be combined.
Lines mergeStretch(const Lines& base, const Lines& ours, const Lines& theirs, std::string_view prefer);

}  // namespace fw::filmmerge
