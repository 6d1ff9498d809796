// The records every step of the film write merge passes (MergeInput, MergeResult, DoubtSet) and the
// rules that decide one unit (pick), one object member by member (mergeKeys), one override list
// (mergeOverrides), one clip (mergeClip) and the track order (orderTracks).
//
//   Pick p = pick(base, doubted, mine, ours, write);    // p.chosen, p.fromOurs
//   Value box = mergeKeys(b, unitKey({"box", "c1"}), kept, o, w, doubts);
//   Value clip = mergeClip("c1", b, kept, o, w, stage, doubts);
//
// One merge runs on one thread; the kept set and the DoubtSet belong to that merge call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filmmerge/index.h"
#include "filmmerge/kept.h"
#include "filmmerge/units.h"

namespace fw::filmmerge {

// An acknowledgement of a note that an agent gave.
struct Ack {
  int Index = 0;                  // the position in Versions of the kept film it belongs to
  std::vector<std::string> Keys;  // the kept units of the note that the agent acknowledged
  bool Latest = false;            // another agent has asked for notes since it was given
};

// What the person-edit store gives one merge of an agent's write of film.html.
struct MergeInput {
  Value Ours;                                                // the person's current film
  Value Write;                                               // the agent's write, as a film value
  std::vector<KeptPtr> Versions;                             // kept versions, oldest first
  std::vector<bool> Over;                                    // version i: an earlier write a merge changed
  std::vector<bool> Gaps;                                    // older versions were dropped just before i
  std::vector<std::string> Added;                            // clips the person added that ours holds
  std::vector<Ack> Acks;                                     // in the order the store keeps them
  std::vector<std::string> Notes;                            // units notes told agents about
  std::vector<std::string> Mine;                             // the units the person changed
  bool HasMine = false;                                      // false makes every unit the person's
  std::vector<std::string> Taken;                            // units an agent took over after being told
  std::vector<std::pair<std::string, std::string>> Renames;  // recorded clip renames
};

struct MergeResult {
  jsval::Value Value;             // the merged film
  std::vector<std::string> Kept;  // units where the person's value stood over the write's
  int Base = -1;                  // the position in Versions of the base
  int Note = -1;                  // the position in Acks of the acknowledgement that chose it, or -1
  std::vector<std::pair<std::string, std::string>> Renamed;  // [the person's id, the agent's new id]
  std::vector<std::string> Agreed;  // units of Notes on which the merged film agrees with the write
};

// Whether the person owns a unit (by its key).
using OwnsFn = std::function<bool(std::string_view key)>;

// The decision context of one merge.
struct DoubtSet {
  StrSet doubted;  // units whose base value is in doubt
  OwnsFn owns;     // whether the person owns a unit
  StrSet forced;   // units a clip repair set back to the person's value
};

struct Pick {
  Value chosen;
  bool fromOurs = false;
};

// The rule for one unit: doubted and the person's: ours; ours as in the base: the write; the write as
// ours: ours; the person's: ours; otherwise the write (also when the write holds the base's value and
// ours holds a value that only agents' writes gave it).
Pick pick(const Value& base, bool doubted, bool mine, const Value& ours, const Value& write);
// The same, asking whether the unit is the person's only when the rule needs to know.
Pick pickWith(const Value& base, bool doubted, const std::function<bool()>& mine, const Value& ours,
              const Value& write);
// Whether the unit is in doubt: itself, its whole clip or (for a prop or style) its entry.
bool has(const DoubtSet& doubts, std::string_view key);
// The key with its clip id part replaced when the renames map it; every other key unchanged.
std::string rekey(const IdMap& renames, std::string_view key);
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

// An override list by entry name: names in order of first appearance, each mapped to its last entry.
struct EntryList {
  std::vector<std::string> names;
  std::unordered_map<std::string, Value> m;
  Value get(const std::string& name) const;
};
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

// The clips one side moved to another track than the base has them on.
struct Move {
  std::string id;
  int to = -1;  // the base track the side's track corresponds to, or -1
};
struct MovedList {
  std::vector<Move> list;
  std::unordered_map<std::string, int> to;
};
MovedList movedClips(const Value& side, const Value& base, const StrSet& common);
// The merged tracks in the write's order (as given) or, when the person owns the order, in ours'
// order; adds "order" to kept when ours' order stands over a changed write order, or the order is
// doubted.
jsval::Array orderTracks(const jsval::Array& tracks, const Value& base, const Value& ours, const Value& write,
                         StrSet& kept, bool doubted, bool owns);
// The same with the clip indexes (byID) of the base, ours and the write already made.
jsval::Array orderTracks(const jsval::Array& tracks, const ClipIndex& bi, const ClipIndex& oi,
                         const ClipIndex& wi, StrSet& kept, bool doubted, bool owns);

}  // namespace fw::filmmerge
