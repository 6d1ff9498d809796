// The inner steps behind filmmerge's `index.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "filmmerge/index.h"
#include "filmmerge/kept.h"

namespace fw::filmmerge {

// A new object with the same members in the same order (shared values); a new empty object for a
// value that is not an object.
Value spread(const Value& v);
// spread of the film with tracks set to a new array of the given tracks.
Value withTracks(const Value& film, const jsval::Array& tracks);
// The ids of all clips, track after track, each once.
StrSet clipIDSet(const Value& film);
// The ids of all clips of a kept film, track after track, each once: clipIDSet of its film value.
StrSet keptIDSet(const KeptFilm& film);
// Every clip of the film by its id, with the index of its track; a later clip of a repeated id
// replaces the earlier, the keys keep the order of first meeting.
ClipIndex byID(const Value& film);
// The lowest track index the index records for any clip of the track; -1 when none is indexed.
int firstTrack(const ClipIndex& index, const Value& track);
// How alike two clips are, 0 to 1, by their units without id, src and kind. Throws TypeError as
// clipUnits does.
double likeness(const Value& a, const Value& b);
// The clips of the new film that are renames of clips the old film had: new id -> old id, in the
// order they were taken. Only clips of the same src and kind can be renames of each other.
IdMap renamesOf(const Value& oldFilm, const Value& newFilm);
// The same with a kept film as the old film, of which only the clips the new film lacks are parsed.
// Throws KeptTextError for such a clip's text that does not parse.
IdMap renamesOf(const KeptFilm& oldFilm, const Value& newFilm);
// The film with every clip whose id the map names carrying the mapped id instead; the film itself
// when the map is empty. Only the film, its tracks and the renamed clips are copied.
Value renamedFilm(const Value& film, const IdMap& renames);
// The clip id parts of the keys, in order, each once; "stage" and "order" give "".
StrSet clipSetOf(const std::vector<std::string>& keys);
// The units of the tracks of the film that hold one of the named clips (of the whole film when the
// set holds ""). Throws TypeError as UnitsOf does.
Units partUnits(const Value& film, const StrSet& ids);
// The group of a clip for renames: its src text, NUL, its kind text.
std::string fileKind(const Value& clip);

}  // namespace fw::filmmerge
