/*
 * Supplies the ordered containers, clip lookups and rename search that the film merge builds on.
 * Films are indexed by clip id, and clips missing from the new film are paired with clips added to
 * it when they share a file and enough units. The search works alike for a parsed film and a kept
 * one, which reach renamesFrom through the callbacks of OldClips. Other helpers build changed
 * films from shallow copies, so the film passed in keeps its own members.
 */
#include "filmmerge/index.h"

#include <algorithm>
#include <functional>

#include "filmmerge/index_internal.h"
#include "filmmerge/internal.h"
#include "filmmerge/units_internal.h"

namespace fw::filmmerge {

// The lookup set and the ordered list must both lose the string. The list search is linear, and
// the remaining strings keep their order.
void StrSet::erase(std::string_view s) {
  auto it = seen_.find(s);
  if (it == seen_.end()) return;
  seen_.erase(it);
  list_.erase(std::find(list_.begin(), list_.end(), s));
}

void IdMap::set(const std::string& key, const std::string& value) {
  auto it = at_.find(key);
  if (it != at_.end()) {
    // A known key gets its new value in its old place, so the order stays that of first insertion.
    pairs_[it->second].second = value;
    return;
  }
  // The size is read before the pair is added, which makes it the index of the new pair.
  at_.emplace(key, pairs_.size());
  pairs_.emplace_back(key, value);
}

const std::string* IdMap::get(std::string_view key) const {
  auto it = at_.find(key);
  return it == at_.end() ? nullptr : &pairs_[it->second].second;
}

const Placed* ClipIndex::find(std::string_view id) const {
  auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}

// An unknown id gives an empty Value rather than a null pointer, so callers can read members
// without a test.
Value ClipIndex::clip(std::string_view id) const {
  const Placed* p = find(id);
  return p ? p->clip : Value();
}

// Only the top level is copied; nested values are still shared with the source. Anything but an
// object becomes an empty object.
Value spread(const Value& v) {
  return v.Kind() == jsval::kObject ? jsval::ShallowCopy(v) : Value::NewObject();
}

Value withTracks(const Value& film, const jsval::Array& tracks) {
  Value out = spread(film);
  out.Set("tracks", Value::NewArray(tracks));
  return out;
}

StrSet clipIDSet(const Value& film) {
  StrSet out;
  for (const Value& t : TracksOf(film))
    for (const Value& c : clipsOf(t)) out.add(ClipID(c));
  return out;
}

ClipIndex byID(const Value& film) {
  ClipIndex out;
  const jsval::Array& tracks = TracksOf(film);
  for (std::size_t i = 0; i < tracks.size(); i++)
    for (const Value& c : clipsOf(tracks[i])) {
      std::string id = ClipID(c);
      // For a repeated id the later clip and its track win, while the id keeps the place of its
      // first appearance in keys.
      auto [it, fresh] = out.m.insert_or_assign(id, Placed{c, i});
      if (fresh) out.keys.push_back(std::move(id));
    }
  return out;
}

// Gives the lowest indexed track that holds any clip of this one, or -1 if none is known: clips
// found in tracks 4 and 2 give 2.
int firstTrack(const ClipIndex& index, const Value& track) {
  int best = -1;
  for (const Value& c : clipsOf(track)) {
    const Placed* p = index.find(clipIDView(c));
    if (p && (best < 0 || static_cast<int>(p->track) < best)) best = static_cast<int>(p->track);
  }
  return best;
}

namespace {

// The clip's units without src and kind, the id taken out of every key.
Units idless(const Value& clip) {
  Units all;
  clipUnits(clip, all);
  const std::string id = ClipID(clip);
  // Candidates already agree on src and kind through fileKind, so counting these would raise every
  // score.
  const std::string src = unitKey({"field", id, "src"});
  const std::string kind = unitKey({"field", id, "kind"});
  Units out;
  for (const Units::Entry& e : all.Entries()) {
    if (e.key == src || e.key == kind) continue;
    std::vector<std::string_view> parts = KeyParts(e.key);
    std::string key(parts[0]);
    // Skips part 1, the id, so that the at fields of two differently named clips get the same key
    // and can be compared.
    for (std::size_t i = 2; i < parts.size(); i++) {
      key += kSep;
      key += parts[i];
    }
    out.set(std::move(key), e.val);
  }
  return out;
}

struct RenamePair {
  std::string to, from;
  double score;
};

}  // namespace

// Scores two clips by the units alike over the units present in either. With 4 and 5 units, 3 keys
// in common and 2 of those alike, the union is 6 and the score 1/3.
double likeness(const Value& a, const Value& b) {
  Units x = idless(a), y = idless(b);
  std::size_t uni = x.Len(), same = 0;
  for (const Units::Entry& e : y.Entries())
    if (!x.Has(e.key)) uni++;
  // Two clips with nothing left to compare count as equal, which also avoids dividing by zero.
  if (uni == 0) return 1;
  for (const Units::Entry& e : x.Entries()) {
    const Value* o = y.Find(e.key);
    if (o && Alike(e.val, *o)) same++;
  }
  return static_cast<double>(same) / static_cast<double>(uni);
}

std::string fileKind(const Value& clip) { return unitKey({clip.Get("src").Str(), clip.Get("kind").Str()}); }

namespace {

// The old film of a rename search: its clip ids in order of first appearance, whether it holds an id,
// and its clip of an id (the later clip of a repeated id), asked only of the clips the new film lacks.
struct OldClips {
  const std::vector<std::string>& keys;
  std::function<bool(std::string_view)> holds;
  std::function<Value(const std::string&)> clip;
};

// Returns new id to old id. Only ids found in just one of the films take part, so a clip that kept
// its id is never paired.
IdMap renamesFrom(const OldClips& o, const ClipIndex& n) {
  std::unordered_map<std::string, std::vector<std::string>> gone;
  std::unordered_map<std::string, Value> goneClips;
  for (const std::string& id : o.keys)
    if (!n.find(id)) {
      Value clip = o.clip(id);
      gone[fileKind(clip)].push_back(id);
      goneClips.emplace(id, std::move(clip));
    }
  std::unordered_map<std::string, int> added;
  std::vector<std::string> fresh;
  for (const std::string& id : n.keys)
    if (!o.holds(id)) {
      added[fileKind(n.m.at(id).clip)]++;
      fresh.push_back(id);
    }
  std::vector<RenamePair> pairs;
  for (const std::string& id : fresh) {
    const Value& clip = n.m.at(id).clip;
    auto g = gone.find(fileKind(clip));
    if (g == gone.end()) continue;
    // When one clip with this file went and one came, a third of the units is enough; with several
    // candidates a pair needs half.
    double threshold = g->second.size() == 1 && added[g->first] == 1 ? 1.0 / 3 : 0.5;
    for (const std::string& from : g->second) {
      double score = likeness(clip, goneClips.at(from));
      if (score >= threshold) pairs.push_back({id, from, score});
    }
  }
  // Best scores come first, and equal scores are ordered by id, so the result does not depend on
  // the order of the clips.
  std::stable_sort(pairs.begin(), pairs.end(), [](const RenamePair& a, const RenamePair& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.to != b.to) return jsLess(a.to, b.to);
    return jsLess(a.from, b.from);
  });
  IdMap out;
  std::unordered_set<std::string> taken;
  for (const RenamePair& p : pairs) {
    // Each new id and each old id is used once, so a weaker pair cannot undo a stronger one.
    if (out.has(p.to) || taken.count(p.from)) continue;
    out.set(p.to, p.from);
    taken.insert(p.from);
  }
  return out;
}

}  // namespace

IdMap renamesOf(const Value& oldFilm, const Value& newFilm) {
  ClipIndex o = byID(oldFilm);
  return renamesFrom({o.keys, [&](std::string_view id) { return o.find(id) != nullptr; },
                      [&](const std::string& id) { return o.m.at(id).clip; }},
                     byID(newFilm));
}

IdMap renamesOf(const KeptFilm& oldFilm, const Value& newFilm) {
  std::vector<std::string> keys;
  TextMap<const SharedText*> texts;
  for (const KeptTrackPtr& t : oldFilm.Tracks)
    for (std::size_t j = 0; j < t->IDs.size(); j++) {
      // A repeated id resolves to its later clip, as in byID.
      auto [it, fresh] = texts.insert_or_assign(t->IDs[j], &t->Clips[j]);
      if (fresh) keys.push_back(t->IDs[j]);
    }
  // Only texts of clips missing from the new film are parsed, since renamesFrom asks for no
  // others.
  return renamesFrom({keys, [&](std::string_view id) { return texts.count(id) != 0; },
                      [&](const std::string& id) { return parseKept(**texts.at(id)); }},
                     byID(newFilm));
}

StrSet keptIDSet(const KeptFilm& film) {
  StrSet out;
  for (const KeptTrackPtr& t : film.Tracks)
    for (const std::string& id : t->IDs) out.add(id);
  return out;
}

// Looks up each clip's id in the map and writes the value in its place. Given the result of
// renamesOf, keyed by new id, the new film gets its old ids back.
Value renamedFilm(const Value& film, const IdMap& renames) {
  // With no renames the film itself is returned, not a copy.
  if (renames.empty()) return film;
  jsval::Array tracks;
  for (const Value& t : TracksOf(film)) {
    Value track = spread(t);
    jsval::Array clips;
    for (const Value& c : clipsOf(t)) {
      const std::string* to = c.Get("id").Kind() == jsval::kString ? renames.get(c.Get("id").Str()) : nullptr;
      if (!to) {
        clips.push_back(c);
        continue;
      }
      // The id is set on a copy, because the clip still belongs to the film passed in.
      Value r = spread(c);
      r.Set("id", Value::NewString(*to));
      clips.push_back(std::move(r));
    }
    track.Set("clips", Value::NewArray(std::move(clips)));
    tracks.push_back(std::move(track));
  }
  return withTracks(film, tracks);
}

// A key that names no clip adds the empty id, which partUnits takes to mean the whole film.
StrSet clipSetOf(const std::vector<std::string>& keys) {
  StrSet out;
  for (const std::string& k : keys) out.add(clipOf(k));
  return out;
}

// Tracks are kept whole if they hold one of the ids, so units of neighbouring clips come along and
// callers must look up the keys they want.
Units partUnits(const Value& film, const StrSet& ids) {
  if (ids.has("")) return UnitsOf(film);
  jsval::Array keep;
  for (const Value& t : TracksOf(film))
    for (const Value& c : clipsOf(t))
      if (ids.has(ClipID(c))) {
        keep.push_back(t);
        // One match is enough; going on would add the track again for each further match.
        break;
      }
  return UnitsOf(withTracks(film, keep));
}

}  // namespace fw::filmmerge
