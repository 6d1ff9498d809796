// Kept films: the compact form in which the person-edit store keeps every version of a film, and the
// comparison of two kept films unit by unit.
//
//   KeptPtr v1 = KeepFilm(film1, nullptr);
//   KeptPtr v2 = KeepFilm(film2, v1);              // unchanged tracks and clip texts are shared
//   Comparison c = Compare(*v2, *v1, nullptr);     // c.Distance, c.Apart, c.Moved
//
// A kept film and its tracks never change once made, apart from caches that are filled once and
// published atomically, so kept films may be read by several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filmmerge/units.h"

namespace fw::filmmerge {

// A text computed on first need and published once; two threads that both find it empty compute the
// same text, and either may win.
class OnceText {
 public:
  OnceText() = default;
  OnceText(const OnceText&) = delete;
  OnceText& operator=(const OnceText&) = delete;
  ~OnceText() { delete p_.load(std::memory_order_acquire); }
  // The text, made by make() when it is not there yet.
  template <class Make>
  const std::string& Get(Make&& make) const {
    const std::string* have = p_.load(std::memory_order_acquire);
    if (have) return *have;
    auto* made = new std::string(make());
    const std::string* expected = nullptr;
    if (p_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return *made;
    delete made;
    return *expected;
  }

 private:
  mutable std::atomic<const std::string*> p_{nullptr};
};

using SharedText = std::shared_ptr<const std::string>;

// One track of a kept film. Consecutive kept films share the track itself when it did not change,
// and equal clip texts when it did.
struct KeptTrack {
  std::string Flags;              // the track's truthy flags (locked, hidden, muted) joined by a blank
  std::vector<std::string> IDs;   // the clip ids, in clip order
  std::vector<SharedText> Clips;  // the JSON text of each clip, in clip order
  OnceText hash;                  // HashOf of Flags, "\n" and the clip texts joined by "\n"
  OnceText sorted;                // every id sorted by jsLess, joined by NUL
};
using KeptTrackPtr = std::shared_ptr<const KeptTrack>;

struct KeptFilm {
  std::string Stage;  // the JSON text of the film's stage, or "-" when it is undefined
  std::vector<KeptTrackPtr> Tracks;
  OnceText hash;                               // KeptHash, once computed
  mutable std::atomic<std::int64_t> size{-1};  // KeptSize without a predicate, once computed
};
using KeptPtr = std::shared_ptr<const KeptFilm>;

// The kept form of a film; with a previous kept film, every track that did not change is that film's
// own track, and unchanged clip texts of changed tracks are shared with it.
KeptPtr KeepFilm(const Value& film, const KeptFilm* previous);
// The film value again: {stage, tracks: [{clips, flags...}]}; nothing else of the film that was kept
// comes back. Throws KeptTextError for a text that does not parse.
Value KeptValue(const KeptFilm& kept);
// 24 hexadecimal digits naming the kept film's stage, flags and clip texts.
std::string KeptHash(const KeptFilm& kept);
// The UTF-16 length of the stage text and of the clip texts of every track that `count` accepts
// (every track when count is empty).
std::int64_t KeptSize(const KeptFilm& kept, const std::function<bool(const KeptTrack&)>& count = {});

struct Comparison {
  std::int64_t Distance = 0;
  std::vector<std::string> Apart;  // keys of the units that differ
  std::vector<std::string> Moved;  // ids of the clips whose track-mates changed
};

struct ClipsApart {
  std::vector<std::string> keys;
  std::int64_t n = 0;
};

// What Compare learns of the first film and of the second films' tracks; private to Compare.
struct CompareCache;

// What a caller comparing one first film with many others keeps between the comparisons; valid for
// that one first film only. The versions of one film share most of their tracks, so the work on a
// track of a second film is done once per memo, not once per comparison.
struct CompareMemo {
  std::unordered_set<std::string> skip;                  // ids left out entirely (given)
  std::unordered_map<std::string, std::int64_t> weight;  // extra cost of a clip the second film lacks (given)
  std::shared_ptr<CompareCache> cache;                   // filled by Compare
};

// Compares a (the first film) with b. Throws TypeError for a truthy non-object override entry and
// KeptTextError for a text that does not parse.
Comparison Compare(const KeptFilm& a, const KeptFilm& b, CompareMemo* memo);

}  // namespace fw::filmmerge
