// The inner steps behind filmmerge's `write.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <string_view>
#include <unordered_set>

#include "filmmerge/write.h"

namespace fw::filmmerge {

// The state of a merge of the input, which must outlive it: its taken and owned keys, the recorded
// renames linked both ways, ours' clip ids, and every distinct kept track and clip text.
WriteMerge newWriteMerge(const MergeInput& in);
// The key under every name its clip had across the recorded renames, the names ours holds last.
std::vector<std::string> asItWas(const WriteMerge& m, std::string_view key);
// The clip's name that ours holds when it holds any of them, else its last listed name.
std::string lastID(const WriteMerge& m, std::string_view id);
// Whether the person owns the unit under exactly this name.
bool ownsAs(const WriteMerge& m, std::string_view key);
// Whether the person owns the unit under any of its names.
bool owns(const WriteMerge& m, std::string_view key);
// Whether the film still carries, for one of the keys, the value of a version older than
// versions[index] that versions[index] had replaced.
bool stale(const Value& film, const std::vector<KeptPtr>& versions, int index,
           const std::vector<std::string>& keys, const std::vector<bool>& over);
// flags[i], and false for an index outside the list.
bool flagAt(const std::vector<bool>& flags, int i);

// The kept version the film was most likely made from, the units for which that choice is uncertain,
// the acknowledgement that chose it (-1 for none) and every version as near.
BaseChoice baseFor(const WriteMerge& m, const Value& film, const std::unordered_set<std::string>* skip);

// The three-way walk of base, ours and the write (see Merged3): every clip merged, the moves and
// the track order settled, the stage picked. With tellAll (the write's base is not known to be its
// writer's) every unit where the write's value did not stand is kept, the person's or not. Throws
// TypeError as mergeClip does.
Merged3 merge3(const Value& base, const StrSet& doubted, const OwnsFn& owns, const Value& ours,
               const Value& write, bool tellAll = false);

}  // namespace fw::filmmerge
