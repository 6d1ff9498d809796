#include "filmmerge/kept.h"

#include <algorithm>
#include <deque>

#include "filmmerge/internal.h"
#include "filmmerge/rules_internal.h"
#include "filmmerge/units_internal.h"

namespace fw::filmmerge {

namespace {

const char* const kFlagNames[] = {"locked", "hidden", "muted"};

std::string flagsOf(const Value& track) {
  std::string out;
  for (const char* f : kFlagNames)
    if (truthy(track.Get(f))) {
      if (!out.empty()) out += ' ';
      out += f;
    }
  return out;
}

std::string joinIDs(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); i++) {
    if (i) out += kSep;
    out += ids[i];
  }
  return out;
}

bool sameTexts(const std::vector<SharedText>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++)
    if (*a[i] != b[i]) return false;
  return true;
}

// The previous track that a new track with these ids most likely continues: the one at the same
// place when its ids are the same, else the (last) one with exactly these ids, else the one at the
// same place.
class TrackMatcher {
 public:
  explicit TrackMatcher(const KeptFilm* previous) : prev_(previous) {}

  const KeptTrackPtr* match(std::size_t i, const std::vector<std::string>& ids) {
    if (!prev_) return nullptr;
    const KeptTrackPtr* at = i < prev_->Tracks.size() ? &prev_->Tracks[i] : nullptr;
    if (at && (*at)->IDs == ids) return at;
    if (!indexed_) {
      for (const KeptTrackPtr& t : prev_->Tracks) byIDs_[joinIDs(t->IDs)] = &t;
      indexed_ = true;
    }
    auto it = byIDs_.find(joinIDs(ids));
    return it != byIDs_.end() ? it->second : at;
  }

 private:
  const KeptFilm* prev_;
  bool indexed_ = false;
  std::unordered_map<std::string, const KeptTrackPtr*> byIDs_;
};

KeptTrackPtr keepTrack(const Value& track, const KeptTrackPtr* match, std::vector<std::string> ids) {
  std::string flags = flagsOf(track);
  std::vector<std::string> texts;
  for (const Value& c : clipsOf(track)) texts.push_back(jsval::Stringify(c));
  if (match && (*match)->Flags == flags && sameTexts((*match)->Clips, texts)) return *match;
  auto t = std::make_shared<KeptTrack>();
  t->Flags = std::move(flags);
  t->IDs = std::move(ids);
  t->Clips.reserve(texts.size());
  std::unordered_map<std::string_view, SharedText> old;
  if (match)
    for (const SharedText& s : (*match)->Clips) old.emplace(*s, s);
  for (std::string& s : texts) {
    auto it = old.find(s);
    t->Clips.push_back(it != old.end() ? it->second : std::make_shared<const std::string>(std::move(s)));
  }
  return t;
}

}  // namespace

KeptPtr KeepFilm(const Value& film, const KeptFilm* previous) {
  auto kept = std::make_shared<KeptFilm>();
  TrackMatcher matcher(previous);
  const jsval::Array& tracks = TracksOf(film);
  kept->Tracks.reserve(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); i++) {
    std::vector<std::string> ids = clipIDs(tracks[i]);
    const KeptTrackPtr* match = matcher.match(i, ids);
    kept->Tracks.push_back(keepTrack(tracks[i], match, std::move(ids)));
  }
  Value stage = film.Get("stage");
  kept->Stage = stage.IsUndefined() ? "-" : jsval::Stringify(stage);
  return kept;
}

Value parseKept(std::string_view text) {
  Result<Value> v = jsval::Parse(text);
  if (!v) throw KeptTextError(v.error().text());
  return std::move(*v);
}

Value parseStage(const std::string& stage) { return stage == "-" ? Value() : parseKept(stage); }

Value KeptValue(const KeptFilm& kept) {
  Value film = Value::NewObject();
  if (kept.Stage != "-") film.Set("stage", parseStage(kept.Stage));
  jsval::Array tracks;
  tracks.reserve(kept.Tracks.size());
  for (const KeptTrackPtr& t : kept.Tracks) {
    Value track = Value::NewObject();
    jsval::Array clips;
    clips.reserve(t->Clips.size());
    for (const SharedText& c : t->Clips) clips.push_back(parseKept(*c));
    track.Set("clips", Value::NewArray(std::move(clips)));
    std::string_view flags = t->Flags;
    while (!flags.empty()) {
      std::size_t sp = flags.find(' ');
      track.Set(flags.substr(0, sp), Value::NewBool(true));
      flags = sp == std::string_view::npos ? std::string_view() : flags.substr(sp + 1);
    }
    tracks.push_back(std::move(track));
  }
  film.Set("tracks", Value::NewArray(std::move(tracks)));
  return film;
}

namespace {

const std::string& trackHash(const KeptTrack& t) {
  return t.hash.Get([&] {
    std::string data = t.Flags;
    data += '\n';
    for (std::size_t i = 0; i < t.Clips.size(); i++) {
      if (i) data += '\n';
      data += *t.Clips[i];
    }
    return HashOf(data);
  });
}

const std::string& sortedOf(const KeptTrack& t) {
  return t.sorted.Get([&] {
    std::vector<std::string> ids = t.IDs;
    sortJS(ids);
    return joinIDs(ids);
  });
}

}  // namespace

std::string KeptHash(const KeptFilm& kept) {
  return kept.hash.Get([&] {
    std::string data = kept.Stage;
    data += '\n';
    for (std::size_t i = 0; i < kept.Tracks.size(); i++) {
      if (i) data += '\n';
      data += trackHash(*kept.Tracks[i]);
    }
    return HashOf(data);
  });
}

std::int64_t jsLength(std::string_view s) {
  std::int64_t n = 0;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0xF0)
      n += 2;
    else if (c < 0x80 || c > 0xBF)
      n += 1;
  }
  return n;
}

std::int64_t KeptSize(const KeptFilm& kept, const std::function<bool(const KeptTrack&)>& count) {
  if (!count) {
    std::int64_t have = kept.size.load(std::memory_order_relaxed);
    if (have >= 0) return have;
  }
  std::int64_t n = jsLength(kept.Stage);
  for (const KeptTrackPtr& t : kept.Tracks) {
    if (count && !count(*t)) continue;
    for (const SharedText& c : t->Clips) n += jsLength(*c);
  }
  if (!count) kept.size.store(n, std::memory_order_relaxed);
  return n;
}

ClipsApart unitsApart(const Value& oldClip, const Value& newClip) {
  Units u, v;
  clipUnits(oldClip, u);
  clipUnits(newClip, v);
  std::vector<std::string> e;
  std::unordered_set<std::string_view> inE;
  std::int64_t onlyNew = 0;
  auto isEntry = [](std::string_view k) { return k.starts_with(std::string_view("entry\0", 6)); };
  for (const Units::Entry& x : u.Entries())
    if (isEntry(x.key) && !v.Has(x.key)) e.push_back(x.key);
  for (const Units::Entry& x : v.Entries())
    if (isEntry(x.key) && !u.Has(x.key)) {
      e.push_back(x.key);
      onlyNew++;
    }
  for (const std::string& k : e) inE.insert(k);
  ClipsApart out;
  out.keys = e;
  auto other = [&](const std::string& k) { return !inE.count(k) && !inE.count(entryOf(k)); };
  for (const Units::Entry& x : u.Entries()) {
    if (!other(x.key)) continue;
    const Value* w = v.Find(x.key);
    if (!w || !Alike(x.val, *w)) out.keys.push_back(x.key);
  }
  for (const Units::Entry& x : v.Entries())
    if (other(x.key) && !u.Has(x.key)) out.keys.push_back(x.key);
  out.n = static_cast<std::int64_t>(out.keys.size()) - onlyNew;
  return out;
}

// Where a film holds a clip: its track and its position in the track.
struct ClipPlace {
  std::size_t track = 0;
  std::size_t clip = 0;
};

// What Compare knows of the first film of a memo, and of every track of a second film it has met.
struct CompareCache {
  // A track of a second film as the first film sees it.
  struct Second {
    KeptTrackPtr track;               // held, so that no other track can take its address
    std::vector<int> at;              // per clip, the index of its id in ids, or -1 when not the first film's
    std::vector<std::size_t> others;  // the clips whose id the first film lacks and skip does not hold
    std::string sig;                  // when some id is not the first film's: the others sorted and joined
    bool whole = true;                // every id is one of the first film's
    bool apartDone = false;
    std::vector<const ClipsApart*> apart;  // per clip of the first film, its differing units (null: alike)
  };

  TextMap<int> index;                         // the first film's ids less skip, to their place in ids
  std::vector<std::string> ids;               // in order of first appearance
  std::vector<ClipPlace> places;              // per id, where the first film holds it (its last clip)
  std::vector<std::vector<int>> firstTracks;  // per track of the first film, each clip's id index or -1
  std::vector<bool> skipsSome;                // per track of the first film, whether it holds a skipped id
  std::unordered_map<const KeptTrack*, Second> seconds;
  std::unordered_map<std::string, ClipsApart> apart;  // unitsApart by clip text of a second film
  std::vector<std::uint32_t> met;  // per id, the comparison that last met it in its second film
  std::uint32_t round = 0;
};

namespace {

std::shared_ptr<CompareCache> firstFilm(const KeptFilm& a, const std::unordered_set<std::string>& skip) {
  auto cc = std::make_shared<CompareCache>();
  cc->firstTracks.resize(a.Tracks.size());
  cc->skipsSome.resize(a.Tracks.size());
  for (std::size_t t = 0; t < a.Tracks.size(); t++) {
    const KeptTrack& tr = *a.Tracks[t];
    for (std::size_t c = 0; c < tr.IDs.size(); c++) {
      const std::string& id = tr.IDs[c];
      if (skip.count(id)) {
        cc->firstTracks[t].push_back(-1);
        cc->skipsSome[t] = true;
        continue;
      }
      auto [it, fresh] = cc->index.emplace(id, static_cast<int>(cc->ids.size()));
      if (fresh) {
        cc->ids.push_back(id);
        cc->places.push_back(ClipPlace{t, c});
      } else {
        cc->places[static_cast<std::size_t>(it->second)] = ClipPlace{t, c};
      }
      cc->firstTracks[t].push_back(it->second);
    }
  }
  cc->met.assign(cc->ids.size(), 0);
  return cc;
}

CompareCache::Second& secondTrack(CompareCache& cc, const KeptTrackPtr& t,
                                  const std::unordered_set<std::string>& skip) {
  auto [it, fresh] = cc.seconds.try_emplace(t.get());
  CompareCache::Second& s = it->second;
  if (!fresh) return s;
  s.track = t;
  std::vector<std::string> held;
  for (std::size_t k = 0; k < t->IDs.size(); k++) {
    auto at = cc.index.find(t->IDs[k]);
    s.at.push_back(at == cc.index.end() ? -1 : at->second);
    if (at != cc.index.end()) {
      held.push_back(t->IDs[k]);
      continue;
    }
    s.whole = false;
    if (!skip.count(t->IDs[k])) s.others.push_back(k);
  }
  if (!s.whole) {
    sortJS(held);
    s.sig = joinIDs(held);
  }
  return s;
}

// Per clip of the second track that the first film holds, its differing units, once per track.
void fillApart(CompareCache& cc, const KeptFilm& a, CompareCache::Second& s) {
  if (s.apartDone) return;
  s.apart.assign(s.at.size(), nullptr);
  for (std::size_t k = 0; k < s.at.size(); k++) {
    if (s.at[k] < 0) continue;
    const ClipPlace& p = cc.places[static_cast<std::size_t>(s.at[k])];
    const SharedText& mine = a.Tracks[p.track]->Clips[p.clip];
    const SharedText& text = s.track->Clips[k];
    if (mine == text || *mine == *text) continue;
    auto it = cc.apart.find(*text);
    if (it == cc.apart.end())
      it = cc.apart.emplace(*text, unitsApart(parseKept(*mine), parseKept(*text))).first;
    s.apart[k] = &it->second;
  }
  s.apartDone = true;
}

// The clips only one film has: the second film's own (skip aside), then the first film's that the
// second lacks. Marks every id of the first film that the second holds as met in this round, and tells
// whether that was all of them.
std::vector<std::string> missingIDs(CompareCache& cc, const std::vector<CompareCache::Second*>& bs,
                                    bool* allMet) {
  std::vector<std::string> out;
  std::unordered_set<std::string> listed;
  std::size_t hits = 0;
  for (const CompareCache::Second* s : bs) {
    for (int ix : s->at)
      if (ix >= 0 && cc.met[static_cast<std::size_t>(ix)] != cc.round) {
        cc.met[static_cast<std::size_t>(ix)] = cc.round;
        hits++;
      }
    for (std::size_t k : s->others) {
      const std::string& id = s->track->IDs[k];
      if (listed.insert(id).second) out.push_back(id);
    }
  }
  *allMet = hits == cc.ids.size();
  if (*allMet) return out;
  for (std::size_t i = 0; i < cc.ids.size(); i++)
    if (cc.met[i] != cc.round) out.push_back(cc.ids[i]);
  return out;
}

// The sorted ids of each track of the first film that take part in this round: those the second film
// holds too. Computed texts go into own, which must outlive the result.
std::vector<const std::string*> firstSignatures(const CompareCache& cc, const KeptFilm& a, bool allMet,
                                                std::deque<std::string>& own) {
  std::vector<const std::string*> out;
  for (std::size_t t = 0; t < a.Tracks.size(); t++) {
    const std::vector<int>& at = cc.firstTracks[t];
    auto takesPart = [&](int ix) { return ix >= 0 && cc.met[static_cast<std::size_t>(ix)] == cc.round; };
    bool whole = !cc.skipsSome[t] && (allMet || std::all_of(at.begin(), at.end(), takesPart));
    if (whole) {
      out.push_back(&sortedOf(*a.Tracks[t]));
      continue;
    }
    std::vector<std::string> ids;
    for (std::size_t k = 0; k < at.size(); k++)
      if (takesPart(at[k])) ids.push_back(a.Tracks[t]->IDs[k]);
    sortJS(ids);
    own.push_back(joinIDs(ids));
    out.push_back(&own.back());
  }
  return out;
}

// Whether the two lists of signatures are the same once their empty ones are left out.
bool sameNonEmpty(const std::vector<const std::string*>& a, const std::vector<const std::string*>& b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && a[i]->empty()) i++;
    while (j < b.size() && b[j]->empty()) j++;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (*a[i++] != *b[j++]) return false;
  }
}

bool holdsFlag(std::string_view flags, std::string_view f) {
  while (!flags.empty()) {
    std::size_t sp = flags.find(' ');
    if (flags.substr(0, sp) == f) return true;
    flags = sp == std::string_view::npos ? std::string_view() : flags.substr(sp + 1);
  }
  return false;
}

// Step 4 for one track of the second film: moved clips, flags and the units of each clip.
void compareTrack(CompareCache& cc, const KeptFilm& a, CompareCache::Second& s, const std::string& sigB,
                  const std::vector<const std::string*>& sigA, Comparison& out) {
  const KeptTrack& bt = *s.track;
  fillApart(cc, a, s);
  // Per track of the first film, met from this track: whether the signatures agree, and which flags
  // differ (bit i for kFlagNames[i]); -1 until asked.
  std::vector<signed char> same(a.Tracks.size(), -1), flags(a.Tracks.size(), -1);
  for (std::size_t k = 0; k < s.at.size(); k++) {
    if (s.at[k] < 0) continue;
    const ClipPlace& p = cc.places[static_cast<std::size_t>(s.at[k])];
    signed char& sm = same[p.track];
    if (sm < 0) sm = *sigA[p.track] == sigB ? 1 : 0;
    if (!sm) {
      out.Moved.push_back(bt.IDs[k]);
      out.Distance++;
    }
    signed char& fl = flags[p.track];
    if (fl < 0) {
      const std::string& af = a.Tracks[p.track]->Flags;
      fl = 0;
      if (af != bt.Flags)
        for (int i = 0; i < 3; i++)
          if (holdsFlag(af, kFlagNames[i]) != holdsFlag(bt.Flags, kFlagNames[i])) fl |= 1 << i;
    }
    for (int i = 0; i < 3; i++)
      if (fl & (1 << i)) {
        out.Apart.push_back(unitKey({"flag", bt.IDs[k], kFlagNames[i]}));
        out.Distance++;
      }
    if (const ClipsApart* ap = s.apart[k]) {
      out.Apart.insert(out.Apart.end(), ap->keys.begin(), ap->keys.end());
      out.Distance += ap->n;
    }
  }
}

}  // namespace

Comparison Compare(const KeptFilm& a, const KeptFilm& b, CompareMemo* given) {
  CompareMemo fresh;
  CompareMemo& memo = given ? *given : fresh;
  if (!memo.cache) memo.cache = firstFilm(a, memo.skip);
  CompareCache& cc = *memo.cache;
  if (++cc.round == 0) {  // the marks wrapped around: start them again
    std::fill(cc.met.begin(), cc.met.end(), 0);
    cc.round = 1;
  }
  std::vector<CompareCache::Second*> bs;
  bs.reserve(b.Tracks.size());
  for (const KeptTrackPtr& t : b.Tracks) bs.push_back(&secondTrack(cc, t, memo.skip));
  Comparison out;
  bool allMet = false;
  std::vector<std::string> missing = missingIDs(cc, bs, &allMet);
  for (const std::string& id : missing) {
    out.Apart.push_back(unitKey({"clip", id}));
    if (cc.index.count(id)) {
      auto w = memo.weight.find(id);
      out.Distance += (w != memo.weight.end() ? w->second : 0) + 1;
    }
  }
  if (a.Stage != b.Stage && !Alike(parseStage(b.Stage), parseStage(a.Stage))) {
    out.Apart.push_back("stage");
    out.Distance++;
  }
  std::deque<std::string> own;
  std::vector<const std::string*> sigA = firstSignatures(cc, a, allMet, own);
  std::vector<const std::string*> sigB;
  for (CompareCache::Second* s : bs) sigB.push_back(s->whole ? &sortedOf(*s->track) : &s->sig);
  if (!sameNonEmpty(sigA, sigB)) out.Distance++;
  for (std::size_t j = 0; j < bs.size(); j++) compareTrack(cc, a, *bs[j], *sigB[j], sigA, out);
  return out;
}

}  // namespace fw::filmmerge
