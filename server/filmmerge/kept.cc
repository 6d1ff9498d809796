#include "filmmerge/kept.h"

#include <algorithm>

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
  const jsval::Array& tracks = tracksOf(film);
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

namespace {

// One comparison's view of which ids take part: the missing ones and those the memo skips.
struct Excluded {
  const CompareMemo& memo;
  const std::unordered_set<std::string>& missing;
  bool has(const std::string& id) const { return missing.count(id) || memo.skip.count(id); }
};

std::string signature(const KeptTrack& t, const Excluded& ex) {
  bool whole = true;
  for (const std::string& id : t.IDs)
    if (ex.has(id)) {
      whole = false;
      break;
    }
  if (whole) return sortedOf(t);
  std::vector<std::string> ids;
  for (const std::string& id : t.IDs)
    if (!ex.has(id)) ids.push_back(id);
  sortJS(ids);
  return joinIDs(ids);
}

void buildPlaces(const KeptFilm& a, CompareMemo& memo) {
  for (std::size_t t = 0; t < a.Tracks.size(); t++) {
    const KeptTrack& tr = *a.Tracks[t];
    for (std::size_t c = 0; c < tr.IDs.size(); c++) {
      const std::string& id = tr.IDs[c];
      if (memo.skip.count(id)) continue;
      auto [it, fresh] = memo.places.insert_or_assign(id, ClipPlace{t, c});
      if (fresh) memo.ids.push_back(id);
    }
  }
  memo.built = true;
}

// Step 2 and 3: the clips only one film has.
std::vector<std::string> missingIDs(const KeptFilm& b, const CompareMemo& memo) {
  std::vector<std::string> out;
  std::unordered_set<std::string> listed;
  std::unordered_set<std::string> metInB;
  std::size_t hits = 0;
  for (const KeptTrackPtr& t : b.Tracks)
    for (const std::string& id : t->IDs) {
      if (memo.places.count(id)) {
        if (metInB.insert(id).second) hits++;
        continue;
      }
      if (memo.skip.count(id)) continue;
      if (listed.insert(id).second) out.push_back(id);
    }
  if (hits == memo.ids.size()) return out;
  for (const std::string& id : memo.ids)
    if (!metInB.count(id) && listed.insert(id).second) out.push_back(id);
  return out;
}

const ClipsApart& clipApart(const KeptFilm& a, const ClipPlace& p, const SharedText& text,
                            CompareMemo& memo) {
  static const ClipsApart none;
  const SharedText& mine = a.Tracks[p.track]->Clips[p.clip];
  if (mine == text || *mine == *text) return none;
  auto it = memo.apart.find(*text);
  if (it != memo.apart.end()) return it->second;
  return memo.apart.emplace(*text, unitsApart(parseKept(*mine), parseKept(*text))).first->second;
}

}  // namespace

Comparison Compare(const KeptFilm& a, const KeptFilm& b, CompareMemo* given) {
  CompareMemo fresh;
  CompareMemo& memo = given ? *given : fresh;
  if (!memo.built) buildPlaces(a, memo);
  Comparison out;
  std::vector<std::string> missing = missingIDs(b, memo);
  std::unordered_set<std::string> missingSet(missing.begin(), missing.end());
  for (const std::string& id : missing) {
    out.Apart.push_back(unitKey({"clip", id}));
    if (memo.places.count(id)) {
      auto w = memo.weight.find(id);
      out.Distance += (w != memo.weight.end() ? w->second : 0) + 1;
    }
  }
  if (a.Stage != b.Stage && !Alike(parseStage(b.Stage), parseStage(a.Stage))) {
    out.Apart.push_back("stage");
    out.Distance++;
  }
  Excluded ex{memo, missingSet};
  std::vector<std::string> sigA, sigB;
  for (const KeptTrackPtr& t : a.Tracks) sigA.push_back(signature(*t, ex));
  for (const KeptTrackPtr& t : b.Tracks) sigB.push_back(signature(*t, ex));
  if (nonEmpty(sigA) != nonEmpty(sigB)) out.Distance++;
  for (std::size_t j = 0; j < b.Tracks.size(); j++) {
    const KeptTrack& bt = *b.Tracks[j];
    for (std::size_t k = 0; k < bt.IDs.size(); k++) {
      const std::string& x = bt.IDs[k];
      auto pl = memo.places.find(x);
      if (pl == memo.places.end()) continue;
      const KeptTrack& at = *a.Tracks[pl->second.track];
      if (sigA[pl->second.track] != sigB[j]) {
        out.Moved.push_back(x);
        out.Distance++;
      }
      if (at.Flags != bt.Flags) {
        for (const char* f : kFlagNames) {
          auto holds = [&](const std::string& flags) {
            std::string_view s = flags;
            while (!s.empty()) {
              std::size_t sp = s.find(' ');
              if (s.substr(0, sp) == f) return true;
              s = sp == std::string_view::npos ? std::string_view() : s.substr(sp + 1);
            }
            return false;
          };
          if (holds(at.Flags) != holds(bt.Flags)) {
            out.Apart.push_back(unitKey({"flag", x, f}));
            out.Distance++;
          }
        }
      }
      const ClipsApart& ap = clipApart(a, pl->second, bt.Clips[k], memo);
      out.Apart.insert(out.Apart.end(), ap.keys.begin(), ap.keys.end());
      out.Distance += ap.n;
    }
  }
  return out;
}

}  // namespace fw::filmmerge
