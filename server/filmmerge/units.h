// Merge units: a film value divided into small pieces under text keys, which the film merge decides
// one by one, with the sameness (Alike), string order (jsLess) and hash (HashOf) every merge step uses.
//
//   Units u = UnitsOf(film);
//   Value at = u.Get(unitKey({"field", "c1", "at"}));          // undefined when the clip has no unit
//   bool same = Alike(at, Value::NewNumber(2.0000000001));     // numbers within 1e-9
//
// A unit key is its parts joined by one NUL character: "stage", "order", and "clip", "track", "flag",
// "field", "box", "attrs", "entry", "prop" or "style" followed by a clip id and, for some kinds,
// further names. Everything here is a pure function of its arguments and may run on any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "filmdoc/tagtext.h"
#include "jsval/convert.h"
#include "jsval/value.h"

namespace fw::filmmerge {

using jsval::Value;

// The browser-style type error that the merge raises on inputs a film that reads never holds (an
// override entry that is a truthy non-object, no kept version). what() is the message itself, as the
// browser words it; the person-edit store catches it with every other failure of a merge.
class TypeError : public std::runtime_error {
 public:
  explicit TypeError(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// The failure of parsing a kept text (texts made by KeepFilm always parse); what() is Parse's error.
class KeptTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kSep = '\0';

// Hashes a text and a view of a text alike, so that maps and sets keyed by texts are searched with a
// view without making a text of it first.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The key of the given parts, joined by NUL.
std::string unitKey(std::initializer_list<std::string_view> parts);
// The parts of a key split at every NUL (a key without NUL is one part).
std::vector<std::string_view> KeyParts(std::string_view key);

// The units of one film or clip: an ordered map from unit key to value, keys in order of first
// insertion. Values are shared with the film they came from, as every Value is.
class Units {
 public:
  struct Entry {
    std::string key;
    Value val;
  };
  // Puts a value; a new key is appended to the order, a known key keeps its place.
  void set(std::string key, Value v);
  // The value under the key; undefined when absent.
  Value Get(std::string_view key) const;
  // The value in place, or null when absent; the pointer holds while the units live.
  const Value* Find(std::string_view key) const;
  bool Has(std::string_view key) const { return at_.count(key) != 0; }
  std::size_t Len() const { return entries_.size(); }
  // The entries in insertion order.
  const std::deque<Entry>& Entries() const { return entries_; }
  std::vector<std::string> Keys() const;

 private:
  std::deque<Entry> entries_;  // a deque, so the views in at_ stay valid as it grows
  std::unordered_map<std::string_view, std::size_t> at_;
};

// The first 24 characters of the lowercase hexadecimal SHA-256 of the data.
std::string HashOf(std::string_view data);

// Whether two values are the same for the merge: numbers within 1e-9 of the larger (at least 1),
// texts byte for byte, arrays item by item, objects member by member whatever their key order (a
// member one side lacks reads as undefined). Values of different kinds are never alike; NaN is alike
// nothing.
bool Alike(const Value& a, const Value& b);

// Sorts in place, stably, ascending by jsLess (the browser's default Array.prototype.sort of texts).
void sortJS(std::vector<std::string>& list);

// The browser's truthiness: undefined, null, false, 0, NaN and "" are false.
using jsval::truthy;

// The items of an array; an empty list for any other kind (never the shared list of a non-array).
const jsval::Array& itemsOf(const Value& v);
// The text of a clip's id member; the empty text when it is not a text.
std::string ClipID(const Value& clip);
// The film's tracks and a track's clips, read as empty lists when they are no arrays.
inline const jsval::Array& TracksOf(const Value& film) { return itemsOf(film.Get("tracks")); }
inline const jsval::Array& clipsOf(const Value& track) { return itemsOf(track.Get("clips")); }

// All units of a film. Throws TypeError for an override entry that is a truthy non-object.
Units UnitsOf(const Value& film);

}  // namespace fw::filmmerge
