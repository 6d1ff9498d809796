/*
 * Merges three films, base, ours and write, into one and lists the unit keys where ours was kept.
 * merge3 drives a Walk: clip decides each clip's content, moves decides whose track placement
 * counts, tracks builds the track list, and then stage, track order and flags are settled. The
 * steps share merged, placedAsOurs and kept, and each relies on what earlier ones stored there, so
 * their order matters. The base tells which side made a change; doubted units and the owns
 * function settle the cases where that is not enough.
 */
#include <algorithm>
#include <cmath>

#include "filmmerge/index_internal.h"
#include "filmmerge/internal.h"
#include "filmmerge/rules_internal.h"
#include "filmmerge/units_internal.h"
#include "filmmerge/write.h"
#include "filmmerge/write_internal.h"

namespace fw::filmmerge {

namespace {

const char* const kFlagNames[] = {"locked", "hidden", "muted"};

// An undefined first clip is never the same, so a clip that the base lacks cannot pass for one
// that ours left unchanged.
bool sameClip(const Value& a, const Value& b) {
  if (a.IsUndefined()) return false;
  return a.SameRef(b) || Alike(a, b) || jsval::Stringify(a) == jsval::Stringify(b);
}

// The state of one merge. It holds references to the films, the doubted set and the owns function,
// so these must outlive it.
struct Walk {
  const Value& base;
  const StrSet& doubted;
  const OwnsFn& owns;
  const Value& ours;
  const Value& write;
  StrSet kept;
  DoubtSet doubts;
  // The clip ids named by doubted keys; a clip in it is merged unit by unit even when the whole
  // clip looks unchanged.
  StrSet doubtedClips;
  ClipIndex bi, oi, wi;
  TextMap<Value> merged;
  // Ids whose track is taken from ours. They are left out while the write's tracks are copied and
  // placed afterwards.
  StrSet placedAsOurs;

  Walk(const Value& b, const StrSet& d, const OwnsFn& o, const Value& ou, const Value& w)
      : base(b), doubted(d), owns(o), ours(ou), write(w), doubts{d, o, StrSet()} {
    for (const std::string& k : d.list()) {
      bool ok = false;
      std::string_view id = clipOf(k, &ok);
      if (ok) doubtedClips.add(id);
    }
    bi = byID(b);
    oi = byID(ou);
    wi = byID(w);
  }

  // Step 2: one clip id.
  void clip(const std::string& id) {
    Value B = bi.clip(id), O = oi.clip(id), W = wi.clip(id);
    const std::string key = unitKey({"clip", id});
    const Value stage = ours.Get("stage");
    // With both sides present, an unchanged side yields to the other whole, and mergeClip is
    // needed when both changed or the clip is doubted. An id that only the base holds matches no
    // branch, so a deletion by both sides stands.
    if (!O.IsUndefined() && !W.IsUndefined()) {
      if (doubtedClips.has(id))
        merged[id] = mergeClip(id, B, kept, O, W, stage, doubts);
      else if (sameClip(B, O))
        merged[id] = jsval::Clone(W);
      else if (sameClip(O, W))
        merged[id] = jsval::Clone(O);
      else
        merged[id] = mergeClip(id, B, kept, O, W, stage, doubts);
      // A doubted track unit puts the clip where ours has it without asking owns.
      if (!doubted.empty() && doubted.has(unitKey({"track", id}))) placedAsOurs.add(id);
    } else if (!O.IsUndefined()) {
      if (!oursStays(id, key, B, O)) return;
      merged[id] = jsval::Clone(O);
      placedAsOurs.add(id);
      kept.add(key);
    } else if (!W.IsUndefined()) {
      if ((doubted.has(key) && owns(key)) || (!B.IsUndefined() && owns(key))) {
        kept.add(key);  // the person's deletion stands
      } else if (!B.IsUndefined() && Alike(W, B) && !doubted.has(key)) {
        // The write left as it was a clip that ours lacks: the deletion stands.
        if (doubts.tellAll) kept.add(key);
      } else {
        // Reached for a clip that is new in the write, and for one that ours lacks but the write
        // changed while the person does not own the deletion.
        merged[id] = jsval::Clone(W);
      }
    }
  }

  // The write deleted a clip that ours holds: it stays when the person added or changed it.
  bool oursStays(const std::string& id, const std::string& key, const Value& B, const Value& O) const {
    if (B.IsUndefined() || doubted.has(key)) return true;
    // A change counts only when at least one of the units that differ from the base is owned;
    // otherwise the write's deletion can still win.
    if (!Alike(O, B))
      for (const std::string& k : unitsApart(O, B).keys)
        if (owns(k)) return true;
    for (const std::string& k : doubted.list()) {
      bool ok = false;
      if (clipOf(k, &ok) == id && ok && owns(k)) return true;
    }
    return false;
  }

  // Step 3: clips the person moved to another track.
  void moves() {
    StrSet common;
    // Runs after all clips are decided, since clips that were dropped must not influence how
    // tracks are paired.
    for (const std::string& id : bi.keys)
      if (merged.count(id) && oi.find(id) && wi.find(id)) common.add(id);
    MovedList mo = movedClips(ours, base, common), mw = movedClips(write, base, common);
    for (const Move& mv : mo.list) {
      auto w = mw.to.find(mv.id);
      std::string tk = unitKey({"track", mv.id});
      // Both results name base tracks, so the targets can be compared directly. When both sides
      // moved the clip to the same target, ours' placement is used and nothing is reported.
      if (w != mw.to.end() && w->second != mv.to) {
        if (!owns(tk)) continue;  // the write's placement stands
        kept.add(tk);
      } else if (w == mw.to.end() && doubts.tellAll) {
        kept.add(tk);  // ours' placement stands over the write's, which kept the base's track
      }
      placedAsOurs.add(mv.id);
    }
  }

  // Steps 4 to 7: the write's tracks with the merged clips, ours' clips placed beside their neighbours.
  jsval::Array tracks() {
    jsval::Array list;
    // Runs parallel to list: place must insert into both at the same index.
    std::vector<bool> touched;
    for (const Value& t : TracksOf(write)) {
      Value track = spread(t);
      jsval::Array clips;
      for (const Value& c : clipsOf(t)) {
        std::string id = ClipID(c);
        auto m = merged.find(id);
        if (m != merged.end() && !placedAsOurs.has(id)) clips.push_back(m->second);
      }
      // A new array, so appending and sorting below leave the write's own clip list as it was.
      track.Set("clips", Value::NewArray(std::move(clips)));
      list.push_back(track);
      touched.push_back(false);
    }
    const jsval::Array& oursTracks = TracksOf(ours);
    for (std::size_t i = 0; i < oursTracks.size(); i++)
      for (const Value& c : clipsOf(oursTracks[i])) {
        std::string id = ClipID(c);
        if (!placedAsOurs.has(id) || !merged.count(id)) continue;
        place(id, oursTracks[i], i, list, touched);
      }
    for (std::size_t i = 0; i < list.size(); i++)
      if (touched[i]) {
        jsval::Array& clips = list[i].Get("clips").Items();
        // Only tracks that received a clip are sorted, so the others keep the write's clip
        // sequence. NaN is ordered before numbers because a plain less-than on NaN would break the
        // strict ordering that the sort requires.
        std::stable_sort(clips.begin(), clips.end(), [](const Value& a, const Value& b) {
          double x = a.Get("at").Num(), y = b.Get("at").Num();
          if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && !std::isnan(y);
          return x < y;
        });
      }
    jsval::Array out;
    // Tracks may have lost their clips to deletions or moves; empty ones are not carried over.
    for (const Value& t : list)
      if (t.Get("clips").Len() > 0) out.push_back(t);
    return out;
  }

  // Puts a clip on the first track in list that already holds one of its track-mates from ours.
  // Clips placed earlier count too: if ours has a new track 2 with x and y and the list has one
  // track, x opens a track at index min(1,2) = 1 and y then joins it.
  void place(const std::string& id, const Value& oursTrack, std::size_t i, jsval::Array& list,
             std::vector<bool>& touched) {
    std::unordered_set<std::string> neighbours;
    for (const Value& c : clipsOf(oursTrack)) {
      std::string n = ClipID(c);
      if (n != id && merged.count(n)) neighbours.insert(n);
    }
    for (std::size_t t = 0; t < list.size(); t++)
      for (const Value& c : clipsOf(list[t]))
        if (neighbours.count(ClipID(c))) {
          list[t].Get("clips").Append(merged[id]);
          touched[t] = true;
          // Must leave at once, because the append has changed the array this loop runs over.
          return;
        }
    Value track = Value::NewObject();
    track.Set("clips", Value::NewArray({merged[id]}));
    std::size_t at = std::min(list.size(), i);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), track);
    touched.insert(touched.begin() + static_cast<std::ptrdiff_t>(at), true);
  }

  // Step 10: the flags of one merged track.
  void flags(const Value& track) {
    std::vector<std::string> ids = clipIDs(track);
    // Finds the film's track that corresponds to the merged one, or undefined when there is none.
    auto at = [&](const ClipIndex& ix, const Value& film) {
      int t = firstTrack(ix, track);
      return t < 0 ? Value() : TracksOf(film)[static_cast<std::size_t>(t)];
    };
    Value tb = at(bi, base), to = at(oi, ours), tw = at(wi, write);
    for (const char* n : kFlagNames) {
      bool doubtedFlag = !doubted.empty() && std::any_of(ids.begin(), ids.end(), [&](const std::string& c) {
        return doubted.has(unitKey({"flag", c, n}));
      });
      auto mine = [&] {
        return std::any_of(ids.begin(), ids.end(), [&](const std::string& c) {
          return owns(unitKey({"flag", c, n}));
        });
      };
      const bool w = truthy(tw.Get(n));
      // Flags are compared as truth values, so a muted of 1 and one of true count as the same.
      Pick p = pickWith(Value::NewBool(truthy(tb.Get(n))), doubtedFlag, mine,
                        Value::NewBool(truthy(to.Get(n))), Value::NewBool(w));
      // Reported under the track's first clip, and only when ours' flag changes the outcome
      // against the write.
      if (p.fromOurs && p.chosen.Bool() != w && !ids.empty()) kept.add(unitKey({"flag", ids[0], n}));
      // A flag that is off is removed instead of stored as false.
      if (p.chosen.Bool())
        track.Set(n, Value::NewBool(true));
      else
        track.Delete(n);
    }
  }
};

}  // namespace

Merged3 merge3(const Value& base, const StrSet& doubted, const OwnsFn& owns, const Value& ours,
               const Value& write, bool tellAll) {
  Walk w(base, doubted, owns, ours, write);
  // Must be set before the first clip is decided, since clip and moves both read it.
  w.doubts.tellAll = tellAll;
  // The union in order of first appearance, base first, then ours, then the write; each id is
  // decided once.
  StrSet ids(w.bi.keys);
  for (const std::string& id : w.oi.keys) ids.add(id);
  for (const std::string& id : w.wi.keys) ids.add(id);
  for (const std::string& id : ids.list()) w.clip(id);
  w.moves();
  jsval::Array tracks = w.tracks();
  Value film = Value::NewObject();
  Value ws = write.Get("stage");
  Pick stage = pick(base.Get("stage"), doubted.has("stage"), owns("stage"), ours.Get("stage"), ws);
  if (stage.fromOurs && !Alike(stage.chosen, ws)) w.kept.add("stage");
  if (!stage.chosen.IsUndefined()) film.Set("stage", jsval::Clone(stage.chosen));
  // Follows tracks because it permutes the finished list, and reuses the indexes that the Walk has
  // built.
  tracks = orderTracks(tracks, w.bi, w.oi, w.wi, w.kept, doubted.has("order"), owns("order"), tellAll);
  for (const Value& t : tracks) w.flags(t);
  film.Set("tracks", Value::NewArray(std::move(tracks)));
  Merged3 out{film, {}};
  // Without tellAll, a key is passed on only when it is owned or was forced during the merge.
  for (const std::string& k : w.kept.list())
    if (tellAll || owns(k) || w.doubts.forced.has(k)) out.kept.push_back(k);
  return out;
}

}  // namespace fw::filmmerge
