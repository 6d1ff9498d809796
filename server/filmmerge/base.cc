/*
 * Finds which kept version a written film was made from and which units of that choice are in
 * doubt. newWriteMerge gathers rename links, ownership and the distinct past texts of each clip
 * into a WriteMerge, which points at its input, so the input must outlive it. baseFor compares the
 * film with every version, tries the acks from last to first and otherwise takes the nearest
 * version. Doubts come from equally near versions, from gaps in the history and, for an ack, from
 * its owned units on which Ours differs from the told version.
 */
#include <algorithm>
#include <limits>

#include "filmmerge/index_internal.h"
#include "filmmerge/internal.h"
#include "filmmerge/rules_internal.h"
#include "filmmerge/units_internal.h"
#include "filmmerge/write.h"
#include "filmmerge/write_internal.h"

namespace fw::filmmerge {

WriteMerge newWriteMerge(const MergeInput& in) {
  WriteMerge m;
  m.in = &in;
  m.taken = StrSet(in.Taken);
  m.current = clipIDSet(in.Ours);
  // Without HasMine, mine stays unset, and ownsAs then counts every unit as owned.
  if (in.HasMine) {
    m.mine = StrSet(in.Mine);
    for (const std::string& k : in.Mine) {
      std::string_view id = clipOf(k);
      if (!id.empty()) m.mineClips.add(id);
    }
  }
  for (const auto& [a, b] : in.Renames) {
    // Links run both ways, so asItWas can reach every name of a clip from any one of them.
    m.linked[a].add(b);
    m.linked[b].add(a);
  }
  // Versions can share a track by pointer, so a track is scanned once however many versions hold
  // it.
  std::unordered_set<const KeptTrack*> listed;
  for (const KeptPtr& v : in.Versions)
    for (const KeptTrackPtr& t : v->Tracks)
      if (listed.insert(t.get()).second) m.seen.push_back(t.get());
  for (const KeptTrack* t : m.seen)
    for (std::size_t j = 0; j < t->IDs.size(); j++) {
      std::vector<SharedText>& texts = m.had[t->IDs[j]];
      const SharedText& s = t->Clips[j];
      // Comparing pointers first spares a text comparison for shared texts; equal texts stored
      // apart are still listed once.
      if (std::none_of(texts.begin(), texts.end(), [&](const SharedText& x) { return x == s || *x == *s; }))
        texts.push_back(s);
    }
  return m;
}

// Gives the key under each name its clip is linked to, found by following renames outward from its
// own id. A key with no clip id, or whose id has no link, comes back alone and unchanged.
std::vector<std::string> asItWas(const WriteMerge& m, std::string_view key) {
  std::vector<std::string_view> parts = KeyParts(key);
  if (parts.size() < 2 || parts[1].empty() || !m.linked.count(parts[1])) return {std::string(key)};
  std::vector<std::string> names = {std::string(parts[1])};
  std::unordered_set<std::string> listed = {names[0]};
  // The list grows while it is walked, hence the index, and listed keeps a circle of renames from
  // looping forever. With links a-b and b-c, the key of a finds a, b, c.
  for (std::size_t i = 0; i < names.size(); i++) {
    auto it = m.linked.find(names[i]);
    if (it == m.linked.end()) continue;
    for (const std::string& id : it->second.list())
      if (listed.insert(id).second) names.push_back(id);
  }
  // Names in the current film go to the end, where lastID picks one up. If a, b, c were found and
  // only a is current, the order becomes b, c, a.
  std::stable_partition(names.begin(), names.end(), [&](const std::string& n) { return !m.current.has(n); });
  std::vector<std::string> out;
  for (const std::string& n : names) {
    std::string k(parts[0]);
    k += kSep;
    k += n;
    for (std::size_t i = 2; i < parts.size(); i++) {
      k += kSep;
      k += parts[i];
    }
    out.push_back(std::move(k));
  }
  return out;
}

std::string lastID(const WriteMerge& m, std::string_view id) {
  if (id.empty() || !m.linked.count(id)) return std::string(id);  // no recorded rename: its only name
  // The 5 characters cut off are "clip" and its one-byte separator, which leaves the bare id.
  return asItWas(m, unitKey({"clip", id})).back().substr(5);
}

// Asks from the narrowest record to the widest, and the first hit decides: the unit, then its
// entry, then its clip. At the first two steps mine is asked before taken, so a key in both is
// owned.
bool ownsAs(const WriteMerge& m, std::string_view key) {
  if (!m.mine) return true;
  if (m.mine->has(key)) return true;
  if (m.taken.has(key)) return false;
  std::string e = entryOf(key);
  if (!e.empty()) {
    if (m.mine->has(e)) return true;
    if (m.taken.has(e)) return false;
  }
  // The key of a whole clip is owned as soon as any unit in mine names that clip.
  if (key.size() >= 5 && key.starts_with(std::string_view("clip\0", 5))) return m.mineClips.has(clipOf(key));
  std::string_view id = clipOf(key);
  // The reverse is stricter: another unit of a clip is owned through the clip only if mine lists
  // the whole clip.
  if (!id.empty()) return m.mine->has(unitKey({"clip", id}));
  return false;
}

bool owns(const WriteMerge& m, std::string_view key) {
  for (const std::string& k : asItWas(m, key))
    if (ownsAs(m, k)) return true;
  return false;
}

// An index below zero or past the end reads as false, so callers may pass a short or empty list.
bool flagAt(const std::vector<bool>& flags, int i) {
  return i >= 0 && static_cast<std::size_t>(i) < flags.size() && flags[i];
}

namespace {

// The units of a kept film that the keys of ids name (those of its tracks holding one of the ids).
Units keptUnits(const KeptFilm& k, const StrSet& ids) {
  // An empty id comes from a key that names no clip, so no track can be left out and the whole
  // film is read.
  if (ids.has("")) return partUnits(KeptValue(k), ids);
  KeptFilm part;
  part.Stage = k.Stage;
  for (const KeptTrackPtr& t : k.Tracks)
    if (std::any_of(t->IDs.begin(), t->IDs.end(), [&](const std::string& id) { return ids.has(id); }))
      part.Tracks.push_back(t);
  return partUnits(KeptValue(part), ids);
}

}  // namespace

// Tells whether the film carries an older value than versions[index] on one of the keys. If a
// clip's at was 1 in version 0 and 2 in version 1, a film with at 1 is stale against index 1.
// Versions flagged in over are no evidence, and index 0 has nothing older.
bool stale(const Value& film, const std::vector<KeptPtr>& versions, int index,
           const std::vector<std::string>& keys, const std::vector<bool>& over) {
  if (keys.empty() || index <= 0) return false;
  StrSet ids = clipSetOf(keys);
  Units w = partUnits(film, ids);
  Units a = keptUnits(*versions[index], ids);
  for (int i = 0; i < index; i++) {
    if (flagAt(over, i)) continue;
    Units v = keptUnits(*versions[i], ids);
    for (const std::string& k : keys) {
      Value vk = v.Get(k);
      if (!Alike(vk, a.Get(k)) && Alike(w.Get(k), vk)) return true;
    }
  }
  return false;
}

std::vector<std::string> compareUnits(const Comparison& c) {
  std::vector<std::string> out = c.Apart;
  for (const std::string& id : c.Moved) out.push_back(unitKey({"track", id}));
  // Distance beyond the listed units is put down to track order: 2 apart and 1 moved at distance 4
  // adds "order", at distance 3 it does not.
  if (static_cast<std::int64_t>(c.Apart.size() + c.Moved.size()) < c.Distance) out.push_back("order");
  return out;
}

namespace {

// c runs parallel to Versions and ties holds the indexes at the least distance; baseFor fills both
// before it calls used, fromAck or the doubt methods.
struct BaseSearch {
  const WriteMerge& m;
  const Value& film;
  std::vector<Comparison> c;
  std::vector<int> ties;

  const std::vector<KeptPtr>& versions() const { return m.in->Versions; }

  // The units on which equally near versions disagree with versions[index].
  void tieDoubts(int index, const StrSet& leftOut, StrSet& out) const {
    for (int t : ties) {
      if (t == index) continue;
      Comparison cmp = Compare(*versions()[t], *versions()[index], nullptr);
      for (const std::string& k : cmp.Apart)
        if (!leftOut.has(k)) out.add(k);
      for (const std::string& id : cmp.Moved) {
        std::string k = unitKey({"track", id});
        if (!leftOut.has(k)) out.add(k);
      }
      if (static_cast<std::int64_t>(cmp.Apart.size() + cmp.Moved.size()) < cmp.Distance &&
          !leftOut.has("order"))
        out.add("order");
    }
  }

  // When the kept history has a hole at or before the base and the write looks older than the base:
  // every unit that changed between the version just before the hole and the base.
  void gapDoubts(int index, StrSet& out) const {
    const std::vector<bool>& gaps = m.in->Gaps;
    int pos = -1;
    // The search stops at the oldest gap, so the doubts cover the longest uncertain stretch.
    for (int p = 0; p <= index; p++)
      if (flagAt(gaps, p)) {
        pos = p;
        break;
      }
    if (pos < 0 || !stale(film, versions(), index, c[index].Apart, {})) return;
    // With the first gap at 3 and the base at 5, versions 2 and 5 are compared; a gap at 0 has no
    // version before it, so version 0 stands in.
    for (const std::string& k :
         compareUnits(Compare(*versions()[std::max(pos - 1, 0)], *versions()[index], nullptr)))
      out.add(k);
  }

  std::int64_t nearest(bool leaveOutOver) const {
    // If every version is left out, the maximum remains and any distance passes the tests against
    // it.
    std::int64_t near = std::numeric_limits<std::int64_t>::max();
    for (std::size_t j = 0; j < c.size(); j++)
      if (!(leaveOutOver && flagAt(m.in->Over, static_cast<int>(j)))) near = std::min(near, c[j].Distance);
    return near;
  }

  bool used(const Ack& ack) const {
    const Comparison& a = c[ack.Index];
    if (ack.Origin) {
      // A version newer than the told one and nearer to the write means the writer read that one by
      // other means: the told film is not what the write was made from. An older nearer version is
      // what a write that sets units back looks like, and the told film stands.
      for (std::size_t j = static_cast<std::size_t>(ack.Index) + 1; j < c.size(); j++)
        if (c[j].Distance < a.Distance) return false;
      return true;
    }
    if (ack.Latest) {
      bool self = false;
      for (std::size_t j = 0; j < c.size(); j++)
        if (flagAt(m.in->Over, static_cast<int>(j)) && c[j].Distance == 0) self = true;
      // An ack of this kind counts only if the write equals some version flagged in Over, no
      // unflagged version is nearer than the told one, and the write does not look older than it.
      return self && a.Distance <= nearest(true) && !stale(film, versions(), ack.Index, a.Apart, m.in->Over);
    }
    if (a.Distance <= nearest(false)) return true;
    // Here the write differs only in moves or order; without this line all_of over an empty list
    // would accept the ack.
    if (a.Apart.empty()) return false;
    StrSet keys(ack.Keys);
    return std::all_of(a.Apart.begin(), a.Apart.end(), [&](const std::string& k) { return keys.has(k); });
  }

  BaseChoice fromAck(const Ack& ack, int pos) const {
    Comparison cmp = Compare(*KeepFilm(m.in->Ours, nullptr), *versions()[ack.Index], nullptr);
    StrSet apart(cmp.Apart), moved;
    for (const std::string& id : cmp.Moved) moved.add(unitKey({"track", id}));
    StrSet keys(ack.Keys);
    if (ack.Origin)
      for (const std::string& k : compareUnits(c[ack.Index])) keys.add(k);
    StrSet settled, again;
    // A told unit is open again only if it is owned and Ours differs there from the told version.
    // The settled rest is left out of the tie doubts.
    for (const std::string& k : keys.list()) {
      if (owns(m, k) && (apart.has(k) || moved.has(k)))
        again.add(k);
      else
        settled.add(k);
    }
    BaseChoice out{ack.Index, {}, pos, ties, keys.list(), ack.Origin};
    tieDoubts(ack.Index, settled, out.doubts);
    for (const std::string& k : again.list()) out.doubts.add(k);
    gapDoubts(ack.Index, out.doubts);
    return out;
  }
};

// The extra cost of each clip of the film whose text differs from every text the versions had for it.
std::unordered_map<std::string, std::int64_t> weights(const WriteMerge& m, const KeptFilm& kf) {
  std::unordered_map<std::string, std::int64_t> out;
  for (const KeptTrackPtr& t : kf.Tracks)
    for (std::size_t j = 0; j < t->IDs.size(); j++) {
      auto had = m.had.find(t->IDs[j]);
      // A clip id that no version had gets no extra cost.
      if (had == m.had.end()) continue;
      const std::string& text = *t->Clips[j];
      if (std::any_of(had->second.begin(), had->second.end(),
                      [&](const SharedText& s) { return *s == text; }))
        continue;
      Value clip = parseKept(text);
      std::int64_t best = std::numeric_limits<std::int64_t>::max();
      // The nearest past text sets the cost: past texts 3 and 1 units away give 1.
      for (const SharedText& s : had->second) best = std::min(best, unitsApart(clip, parseKept(*s)).n);
      out[t->IDs[j]] = best;
    }
  return out;
}

}  // namespace

BaseChoice baseFor(const WriteMerge& m, const Value& film, const std::unordered_set<std::string>* skip) {
  KeptPtr kf = KeepFilm(film, nullptr);
  CompareMemo memo;
  if (skip) memo.skip = *skip;
  memo.weight = weights(m, *kf);
  BaseSearch s{m, film, {}, {}};
  for (const KeptPtr& v : m.in->Versions) s.c.push_back(Compare(*kf, *v, &memo));
  int best = 0;
  // The strict comparison keeps the oldest of equally near versions as the default base.
  for (std::size_t j = 1; j < s.c.size(); j++)
    if (s.c[j].Distance < s.c[best].Distance) best = static_cast<int>(j);
  for (std::size_t j = 0; j < s.c.size(); j++)
    if (s.c[j].Distance == s.c[best].Distance) s.ties.push_back(static_cast<int>(j));
  const std::vector<Ack>& acks = m.in->Acks;
  // The last ack that passes used wins; an index outside the versions is skipped.
  for (std::size_t i = acks.size(); i-- > 0;) {
    const Ack& ack = acks[i];
    if (ack.Index < 0 || static_cast<std::size_t>(ack.Index) >= s.c.size()) continue;
    if (s.used(ack)) return s.fromAck(ack, static_cast<int>(i));
  }
  // Position -1 marks a base chosen by distance alone, with no ack behind it.
  BaseChoice out{best, {}, -1, s.ties};
  s.tieDoubts(best, StrSet(), out.doubts);
  s.gapDoubts(best, out.doubts);
  return out;
}

}  // namespace fw::filmmerge
