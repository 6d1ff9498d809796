// The inner steps behind filmmerge's `rules.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "filmmerge/rules.h"

namespace fw::filmmerge {

// The rule for one unit: doubted and the person's: ours; ours as in the base: the write; the write as
// in the base or as ours: ours; the person's: ours; otherwise the write.
Pick pick(const Value& base, bool doubted, bool mine, const Value& ours, const Value& write);
// The same, asking whether the unit is the person's only when the rule needs to know.
Pick pickWith(const Value& base, bool doubted, const std::function<bool()>& mine, const Value& ours,
              const Value& write);
// Whether the unit is in doubt: itself, its whole clip or (for a prop or style) its entry.
bool has(const DoubtSet& doubts, std::string_view key);

// The member names of every object among the values, value after value in key order, each once.
std::vector<std::string> keysOf(std::initializer_list<const Value*> values);
// The value, or the member's default when the value is undefined.
Value orDefault(const Value& v, std::string_view member);
// Whether the value is an object (not an array, not null).
inline bool isRecord(const Value& v) { return v.Kind() == jsval::kObject; }
// The member-by-member merge of three objects, unit key of member k = prefix NUL k; undefined when no
// member remains. Adds to kept the units where ours' value stood over a different write value.
Value mergeKeys(const Value& base, std::string_view prefix, StrSet& kept, const Value& ours,
                const Value& write, const DoubtSet& doubts);

// Throws TypeError for an entry that is a truthy non-object.
EntryList entriesOf(const Value& list);
// The three-way merge of a clip's overrides, entry by entry; undefined when no entry remains. Throws
// TypeError as entryName does.
Value mergeOverrides(std::string_view id, const Value& base, StrSet& kept, const Value& ours,
                     const Value& write, DoubtSet& doubts);

// The merged clip of id from the base's (undefined when none), ours' and the write's, member by
// member; a combination that does not read is repaired towards the write, then towards ours, then
// replaced by one side's whole clip. Throws TypeError as entryName does.
Value mergeClip(std::string_view id, const Value& base, StrSet& kept, const Value& ours, const Value& write,
                const Value& stage, DoubtSet& doubts);
// Whether a film of the stage and one track holding a copy of the clip reads without a problem.
bool fits(const Value& stage, const Value& clip);

// The clips of common that the side keeps on another track than the base's match for it, each with
// that base track (-1 when the side's track has none); tracks are matched one to one, those drawing
// on one base track alone first, then by the most clips shared.
MovedList movedClips(const Value& side, const Value& base, const StrSet& common);
// The merged tracks in the write's order (as given) or in ours': ours' order stands when only the
// person reordered (unless doubted and not theirs), or both did and the person owns the order. Adds
// "order" to kept when ours' order stands over a changed write order, or the order is doubted, or
// (tellAll) whenever ours' order stands over the write's.
jsval::Array orderTracks(const jsval::Array& tracks, const Value& base, const Value& ours, const Value& write,
                         StrSet& kept, bool doubted, bool owns, bool tellAll = false);
// The same with the clip indexes (byID) of the base, ours and the write already made.
jsval::Array orderTracks(const jsval::Array& tracks, const ClipIndex& bi, const ClipIndex& oi,
                         const ClipIndex& wi, StrSet& kept, bool doubted, bool owns, bool tellAll = false);

}  // namespace fw::filmmerge
