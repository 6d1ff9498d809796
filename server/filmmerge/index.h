// Clip renames between two films (a clip that left and came back nearly the same under a new id), and
// the small ordered sets, maps and indexes of film values that the merge builds on.
//
//   IdMap renames = renamesOf(oldFilm, newFilm);     // new id -> old id
//   Value lined = renamedFilm(newFilm, renames);      // the new film under the old ids
//   Units some = partUnits(film, clipSetOf(keys));    // units of only the tracks that matter
//
// Every function here is a pure function of its arguments and never changes a value it is given.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "filmmerge/kept.h"
#include "filmmerge/units.h"

namespace fw::filmmerge {

// An insertion-ordered set of texts.
class StrSet {
 public:
  StrSet() = default;
  explicit StrSet(const std::vector<std::string>& items) {
    for (const std::string& s : items) add(s);
  }
  // Appends a text that is not yet a member.
  void add(std::string_view s) {
    if (seen_.emplace(s).second) list_.emplace_back(s);
  }
  bool has(std::string_view s) const { return seen_.count(s) != 0; }
  // Removes a member, the others keeping their order; a non-member is ignored.
  void erase(std::string_view s);
  const std::vector<std::string>& list() const { return list_; }
  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }

 private:
  std::vector<std::string> list_;
  TextSet seen_;
};

// An insertion-ordered map from text to text.
class IdMap {
 public:
  // A new key is appended; a known key keeps its position and takes the new value.
  void set(const std::string& key, const std::string& value);
  // The value, or none.
  const std::string* get(std::string_view key) const;
  bool has(std::string_view key) const { return get(key) != nullptr; }
  std::size_t size() const { return pairs_.size(); }
  bool empty() const { return pairs_.empty(); }
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  TextMap<std::size_t> at_;
};

struct Placed {
  Value clip;
  std::size_t track = 0;
};

// The clips of one film by id: keys in order of first appearance, the later clip of a repeated id.
struct ClipIndex {
  std::vector<std::string> keys;
  TextMap<Placed> m;
  const Placed* find(std::string_view id) const;
  // The clip of that id, undefined when the film has none.
  Value clip(std::string_view id) const;
};

// A new object with the same members in the same order (shared values); a new empty object for a
// value that is not an object.
Value spread(const Value& v);
// spread of the film with tracks set to a new array of the given tracks.
Value withTracks(const Value& film, const jsval::Array& tracks);
// The ids of all clips, track after track, each once.
StrSet clipIDSet(const Value& film);
// The ids of all clips of a kept film, track after track, each once: clipIDSet of its film value.
StrSet keptIDSet(const KeptFilm& film);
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
