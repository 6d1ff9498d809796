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

}  // namespace fw::filmmerge
