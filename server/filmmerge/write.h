// The film write merge: an agent's write of film.html merged with the person's film against the kept
// version the write was most likely made from, unit by unit, with clip renames lined up on both sides.
//
//   MergeInput in{.Ours = ours, .Write = write, .Versions = kept, .HasMine = true, ...};
//   MergeResult r = MergeWrite(in);        // r.Value, r.Kept, r.Base, r.Note, r.Renamed, r.Agreed
//   // any exception thrown means: the person's film stands
//
// MergeWrite runs on its caller's thread and keeps nothing between calls; the kept films are only read
// (their caches may be filled).
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "filmmerge/rules.h"

namespace fw::filmmerge {

// The state of one merge, built once from its input and read-only afterwards.
struct WriteMerge {
  const MergeInput* in = nullptr;
  std::optional<StrSet> mine;  // the keys of Mine when HasMine is set
  StrSet taken;
  StrSet mineClips;                      // the clip ids of Mine's keys
  TextMap<StrSet> linked;                // the ids each recorded rename joins an id with
  StrSet current;                        // ours' clip ids
  std::vector<const KeptTrack*> seen;    // the distinct kept tracks of all versions
  TextMap<std::vector<SharedText>> had;  // the distinct texts each id had
};

// The keys of Apart, "track" NUL id for each of Moved, and "order" when the distance holds more.
std::vector<std::string> compareUnits(const Comparison& c);

struct BaseChoice {
  int base = 0;
  StrSet doubts;
  int note = -1;
  std::vector<int> ties;
  std::vector<std::string> acked;  // the units the acknowledgement used covers
  bool origin = false;             // the base is the film the write is known to be made from
};

// The three-way walk: the merged film of base, ours and the write, and the units where ours' value
// stood over the write's that the person owns (or a clip repair forced; or any, told all).
struct Merged3 {
  Value film;
  std::vector<std::string> kept;
};

// The merge of an agent's write. Throws TypeError "Cannot read properties of undefined (reading
// 'tracks')" when Versions is empty, TypeError for an override entry that is a truthy non-object and
// KeptTextError for a kept text that does not parse.
MergeResult MergeWrite(const MergeInput& in);

}  // namespace fw::filmmerge
