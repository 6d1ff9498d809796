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

// An acknowledgement of a note that an agent gave, or (Origin) of the film a write was made from.
struct Ack {
  int Index = 0;                  // the position in Versions of the kept film it belongs to
  std::vector<std::string> Keys;  // the kept units of the note that the agent acknowledged
  bool Latest = false;            // another agent has asked for notes since it was given
  // The write is known to be made from this version: the film its writer last read or wrote. It is
  // the base unless a newer version is nearer to the write, and every unit the write changed from it
  // counts as known.
  bool Origin = false;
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
  // The write's base is not known to be the film its writer made it from (a writer the studio does
  // not know): every unit where the write's value did not stand is kept and told, not only the
  // person's, since the write may have set it back on purpose.
  bool tellAll = false;
};

struct Pick {
  Value chosen;
  bool fromOurs = false;
};

// The key with its clip id part replaced when the renames map it; every other key unchanged.
std::string rekey(const IdMap& renames, std::string_view key);

// An override list by entry name: names in order of first appearance, each mapped to its last entry.
struct EntryList {
  std::vector<std::string> names;
  std::unordered_map<std::string, Value> m;
  Value get(const std::string& name) const;
};

// The clips one side moved to another track than the base has them on.
struct Move {
  std::string id;
  int to = -1;  // the base track the side's track corresponds to, or -1
};
struct MovedList {
  std::vector<Move> list;
  std::unordered_map<std::string, int> to;
};

}  // namespace fw::filmmerge
