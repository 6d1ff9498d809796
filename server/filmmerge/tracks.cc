/*
 * Works out how the tracks of two films correspond when clips have changed tracks or tracks have
 * changed places. Tracks are matched through the clip ids they hold. movedClips pairs the tracks
 * of one side with base tracks by shared clips and reports the clips that sit outside their pair.
 * orderTracks takes tracks that are already merged and decides whether ours' order replaces the
 * one they came in.
 */
#include <algorithm>
#include <numeric>

#include "filmmerge/index_internal.h"
#include "filmmerge/rules.h"
#include "filmmerge/rules_internal.h"
#include "filmmerge/units_internal.h"
#include "filmmerge/write_internal.h"

namespace fw::filmmerge {

namespace {

// Per track, the ids of its clips that common holds, in clip order (views into the film's clips).
std::vector<std::vector<std::string_view>> listed(const Value& film, const StrSet& common) {
  std::vector<std::vector<std::string_view>> out;
  for (const Value& t : TracksOf(film)) {
    // A track without common clips still gets an empty list, so an index here is also the track's
    // index in the film.
    out.emplace_back();
    for (const Value& c : clipsOf(t)) {
      std::string_view id = clipIDView(c);
      if (common.has(id)) out.back().push_back(id);
    }
  }
  return out;
}

struct Candidate {
  int i, j, n;
  bool pure;
};

}  // namespace

// Pairs tracks greedily, each side track with at most one base track. With base [a,b,c],[d] and
// side [a,b],[c,d], side track 0 takes base track 0 first (pure, two clips), which leaves base
// track 1 for side track 1, so c alone has moved, to 1. A clip on an unpaired side track moves to
// -1.
MovedList movedClips(const Value& side, const Value& base, const StrSet& common) {
  std::vector<std::vector<std::string_view>> s = listed(side, common), b = listed(base, common);
  std::unordered_map<std::string_view, int> baseTrack;
  for (std::size_t j = 0; j < b.size(); j++)
    for (std::string_view id : b[j]) baseTrack[id] = static_cast<int>(j);
  std::vector<Candidate> cands;
  for (std::size_t i = 0; i < s.size(); i++) {
    std::vector<std::pair<int, int>> counts;  // base track, clips on it, in order of first meeting
    for (std::string_view id : s[i]) {
      auto bt = baseTrack.find(id);
      if (bt == baseTrack.end()) continue;
      auto c =
          std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == bt->second; });
      if (c == counts.end())
        counts.push_back({bt->second, 1});
      else
        c->second++;
    }
    for (const auto& [j, n] : counts)
      cands.push_back({static_cast<int>(i), j, n, n == static_cast<int>(s[i].size())});
  }
  // Pure tracks choose first, then larger overlaps; the indexes break ties, so the pairing is the
  // same on each run.
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& x, const Candidate& y) {
    if (x.pure != y.pure) return x.pure;
    if (x.n != y.n) return x.n > y.n;
    if (x.i != y.i) return x.i < y.i;
    return x.j < y.j;
  });
  std::vector<int> match(s.size(), -1);
  std::unordered_set<int> taken;
  for (const Candidate& c : cands) {
    if (match[c.i] >= 0 || taken.count(c.j)) continue;
    match[c.i] = c.j;
    taken.insert(c.j);
  }
  MovedList out;
  for (std::size_t i = 0; i < s.size(); i++)
    for (std::string_view id : s[i]) {
      auto bt = baseTrack.find(id);
      if (bt != baseTrack.end() && bt->second == match[i]) continue;
      if (out.to.emplace(id, match[i]).second) out.list.push_back({std::string(id), match[i]});
    }
  return out;
}

jsval::Array orderTracks(const jsval::Array& tracks, const Value& base, const Value& ours, const Value& write,
                         StrSet& kept, bool doubted, bool owns, bool tellAll) {
  return orderTracks(tracks, byID(base), byID(ours), byID(write), kept, doubted, owns, tellAll);
}

jsval::Array orderTracks(const jsval::Array& tracks, const ClipIndex& bi, const ClipIndex& oi,
                         const ClipIndex& wi, StrSet& kept, bool doubted, bool owns, bool tellAll) {
  const std::size_t n = tracks.size();
  std::vector<int> b(n), o(n), w(n);
  std::vector<std::size_t> common;
  for (std::size_t i = 0; i < n; i++) {
    b[i] = firstTrack(bi, tracks[i]);
    o[i] = firstTrack(oi, tracks[i]);
    w[i] = firstTrack(wi, tracks[i]);
    if (b[i] >= 0 && o[i] >= 0 && w[i] >= 0) common.push_back(i);
  }
  auto sortedBy = [&](const std::vector<int>& place) {
    std::vector<std::size_t> out = common;
    std::stable_sort(out.begin(), out.end(), [&](std::size_t x, std::size_t y) {
      return place[x] != place[y] ? place[x] < place[y] : x < y;
    });
    return out;
  };
  std::vector<std::size_t> bs = sortedBy(b), os = sortedBy(o), ws = sortedBy(w);
  // Nothing to do when ours and the write agree, or when ours kept the base's order, unless that
  // order is doubted and owned.
  if (os == ws || (os == bs && !(doubted && owns))) return tracks;
  if (ws != bs && !owns) return tracks;
  if (ws != bs || doubted || tellAll) kept.add("order");
  // Tracks that ours lacks keep their slots; the rest are dealt out again over the remaining ones.
  // For [A,X,B] with ours placing B before A and lacking X, pos is {0,2}, order is {2,0}, and the
  // result is [B,X,A].
  std::vector<std::size_t> pos;
  for (std::size_t i = 0; i < n; i++)
    if (o[i] >= 0) pos.push_back(i);
  std::vector<std::size_t> order = pos;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return o[x] < o[y]; });
  jsval::Array out = tracks;
  for (std::size_t k = 0; k < pos.size(); k++) out[pos[k]] = tracks[order[k]];
  return out;
}

}  // namespace fw::filmmerge
