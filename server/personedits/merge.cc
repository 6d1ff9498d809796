// The store's side of settling an agent's write of film.html: whether to merge, the merge input, what
// the merge changes in the person's edit state, its undo, and the record of the written merge.
#include <algorithm>
#include <unordered_set>

#include "filmmerge/index.h"
#include "filmmerge/write.h"
#include "personedits/internal.h"
#include "personedits/state.h"
#include "personedits/store.h"

namespace fw::personedits {

using namespace detail;
using filmmerge::KeptPtr;

namespace {

bool isFileKey(const std::string& k) { return k.starts_with(std::string("file") + '\0'); }

int versionIndex(const Record& r, const std::string& hash) {
  for (std::size_t i = 0; i < r.versions.size(); i++)
    if (r.versions[i].hash == hash) return static_cast<int>(i);
  return -1;
}

// The kept form of the merged film (sharing what it can with the write's), or none when it cannot be
// made; the units taken over and the test for the write itself both read it.
KeptPtr keepMerged(const Value& merged, const KeptPtr& wk, const problems::Log& log, const std::string& key) {
  try {
    return filmmerge::KeepFilm(merged, wk.get());
  } catch (const std::exception& e) {
    log.Tell({.area = "edits",
              .step = "keep merge",
              .what = std::string("the merged film of a write of film.html could not be kept: ") + e.what(),
              .project = key});
    return nullptr;
  }
}

// Whether the merged film is the write itself; a film that cannot be compared counts as different.
// The distance alone does not say it: a clip or entry that only the second film holds costs nothing,
// and a merge that leaves out a clip of the write must still be written back.
bool sameAsWrite(const KeptPtr& km, const KeptPtr& wk) {
  if (!km) return false;
  try {
    filmmerge::Comparison c = filmmerge::Compare(*km, *wk, nullptr);
    return c.Distance == 0 && c.Apart.empty();
  } catch (const std::exception&) {
    return false;
  }
}

Ordered<Nothing> renamedSet(const Ordered<Nothing>& set, const filmmerge::IdMap& m) {
  Ordered<Nothing> out;
  for (const auto& [k, _] : set) out.add(filmmerge::rekey(m, k));
  return out;
}

}  // namespace

bool Store::alone(const Project& p, const Ack& a) const {
  for (const auto& [agent, at] : p.asked)
    if (agent != a.agent && at >= a.since) return false;
  return true;
}

filmmerge::MergeInput Store::mergeInput(Project& p, const std::string& rev, const Value& write,
                                        std::vector<std::shared_ptr<Ack>>* usable) {
  const Record& r = p.film;
  filmmerge::MergeInput in;
  in.Ours = filmmerge::KeptValue(*r.film);
  in.Write = write;
  for (const Version& v : r.versions) {
    in.Versions.push_back(v.film);
    in.Over.push_back(v.over);
    in.Gaps.push_back(v.gap);
  }
  std::unordered_set<std::string> current;
  for (const auto& t : r.film->Tracks) current.insert(t->IDs.begin(), t->IDs.end());
  for (const auto& [id, _] : p.added)
    if (current.count(id)) in.Added.push_back(id);
  std::string ourHash = filmmerge::KeptHash(*r.film);
  for (const auto& a : p.acks) {
    int at = versionIndex(r, a->hash);
    bool isAlone = alone(p, *a);
    if (at < 0 || !(isAlone || a->hash == ourHash)) continue;
    in.Acks.push_back(filmmerge::Ack{.Index = at, .Keys = a->keys, .Latest = !isAlone});
    usable->push_back(a);
  }
  // Last, so it is tried first: the film the writer told it made this write from.
  if (const std::string* from = p.origins.get(rev))
    if (const std::string* hash = p.revs.get(*from))
      if (int at = versionIndex(r, *hash); at >= 0)
        in.Acks.push_back(filmmerge::Ack{.Index = at, .Origin = true});
  for (const auto& [k, _] : p.said)
    if (!isFileKey(k)) in.Notes.push_back(k);
  in.Mine = p.mine.keys();
  in.HasMine = true;
  in.Taken = p.taken.keys();
  in.Renames = p.renames;
  return in;
}

filmmerge::MergeResult Store::runMerge(const filmmerge::MergeInput& in, bool rejected) {
  std::string why;
  try {
    if (rejected) throw std::runtime_error("the merge does not read as a film");
    return merge_(in);
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown failure";
  }
  log_.Tell(
      {.area = "edits",
       .step = "merge film",
       .what = "a write of film.html could not be merged, so the person's film stands over it (it is kept "
               "aside): " +
               why});
  filmmerge::MergeResult fallback;
  fallback.Value = in.Ours;
  fallback.Kept = {"film"};
  return fallback;
}

// Takes in the clip ids the write gave clips of the person's film; the person's keys follow them.
filmmerge::IdMap Store::learnRenames(Project& p, const filmmerge::MergeResult& res) {
  filmmerge::IdMap m;
  for (const auto& [from, to] : res.Renamed) m.set(from, to);
  for (const auto& pair : m.pairs())
    if (std::find(p.renames.begin(), p.renames.end(), pair) == p.renames.end()) p.renames.push_back(pair);
  if (m.empty()) return m;
  p.mine = renamedSet(p.mine, m);
  p.taken = renamedSet(p.taken, m);
  Ordered<Nothing> added;
  for (const auto& [id, _] : p.added) {
    const std::string* to = m.get(id);
    added.add(to ? *to : id);
  }
  p.added = std::move(added);
  Ordered<std::int64_t> edited;
  for (const auto& [k, at] : p.edited) edited.set(filmmerge::rekey(m, k), at);
  p.edited = std::move(edited);
  return m;
}

// The units where the merged film differs from the person's (under the new ids) were taken over by
// the write: they stop being the person's.
void Store::takeOver(Project& p, const KeptPtr& mk, const KeptPtr& ours, const filmmerge::IdMap& renames) {
  if (!mk) return;  // keepMerged said why
  try {
    // Without renames the person's kept film is the film to compare with: keeping it again after
    // reading it back gives the same texts.
    KeptPtr pk = ours;
    if (!renames.empty()) {
      Value pv = filmmerge::KeptValue(*ours);
      for (const Value& t : filmmerge::TracksOf(pv))
        for (const Value& c : filmmerge::clipsOf(t))
          if (const std::string* to = renames.get(filmmerge::ClipID(c))) c.Set("id", Value::NewString(*to));
      pk = filmmerge::KeepFilm(pv, nullptr);
    }
    for (const std::string& k : filmmerge::compareUnits(filmmerge::Compare(*mk, *pk, nullptr))) {
      p.mine.erase(k);
      p.taken.add(k);
      dropHeld(p.mine, k);
    }
  } catch (const std::exception& e) {
    log_.Tell(
        {.area = "edits",
         .step = "take over",
         .what = std::string("the units a write of film.html took over could not be found: ") + e.what()});
  }
}

std::optional<FilmMerge> Store::mergeFilmWrite(const std::string& key, const std::string& rev, bool rejected,
                                               const Value& write) {
  Project& p = state(key);
  Record& r = p.film;
  if (r.isSeen(rev)) return std::nullopt;
  p.undo.reset();
  if (!r.film || r.versions.empty()) {
    // Nothing of the person's to keep: the write becomes the person's film.
    r.seenRev = rev;
    KeptPtr k = filmmerge::KeepFilm(write, r.film.get());
    r.film = k;
    std::string hash = filmmerge::KeptHash(*k);
    addVersion(p, r, Version{.hash = hash, .film = k});
    rememberRev(p, rev, hash);
    return std::nullopt;
  }
  Undo undo = snapshot(p, rev);
  std::vector<std::shared_ptr<Ack>> usable;
  filmmerge::MergeInput in = mergeInput(p, rev, write, &usable);
  filmmerge::MergeResult res = runMerge(in, rejected);
  r.seenRev = rev;
  KeptPtr ours = r.film;
  KeptPtr wk = filmmerge::KeepFilm(write, ours.get());
  std::string wh = filmmerge::KeptHash(*wk);
  addVersion(p, r, Version{.hash = wh, .film = wk});
  rememberRev(p, rev, wh);
  filmmerge::IdMap renames = learnRenames(p, res);
  KeptPtr mk = keepMerged(res.Value, wk, log_, key);
  takeOver(p, mk, ours, renames);
  if (res.Note >= 0 && static_cast<std::size_t>(res.Note) < usable.size() && alone(p, *usable[res.Note])) {
    usable[res.Note]->hash = wh;
    usable[res.Note]->at = stamp();
    if (int at = versionIndex(r, wh); at >= 0) r.versions[at].anchor = true;
  }
  for (const std::string& k : res.Agreed) p.said.erase(k);
  if (res.Kept.empty() && sameAsWrite(mk, wk)) {
    r.film = wk;
    return std::nullopt;
  }
  for (Version& v : r.versions)
    if (v.film == wk || v.hash == wh) {
      v.over = true;
      break;
    }
  p.undo = std::move(undo);
  FilmMerge out{.Value = res.Value, .Kept = {}};
  for (const std::string& k : res.Kept) out.Kept.push_back({k, words(k)});
  return out;
}

bool Store::FilmToMerge(const std::string& key, const std::string& rev) {
  std::lock_guard<std::mutex> l(mu_);
  Project* p = find(key);
  return p && p->film.film && !p->film.isSeen(rev);
}

std::optional<FilmMerge> Store::MergeFilmWrite(const std::string& key, const std::string& rev,
                                               const Value& write) {
  std::lock_guard<std::mutex> l(mu_);
  return mergeFilmWrite(key, rev, false, write);
}

std::optional<FilmMerge> Store::MergeRejected(const std::string& key, const std::string& rev,
                                              const Value& write) {
  std::lock_guard<std::mutex> l(mu_);
  Project* p = find(key);
  if (!p || !p->undo || p->undo->rev != rev || !p->film.isSeen(rev)) return std::nullopt;
  Undo u = std::move(*p->undo);
  p->undo.reset();
  restore(*p, u);
  return mergeFilmWrite(key, rev, true, write);
}

void Store::MergeFailed(const std::string& key, const std::string& rev) {
  std::lock_guard<std::mutex> l(mu_);
  Project* p = find(key);
  if (!p || !p->undo || p->undo->rev != rev || !p->film.isSeen(rev)) return;
  Undo u = std::move(*p->undo);
  p->undo.reset();
  restore(*p, u);
}

void Store::FilmMerged(const std::string& key, const Value& merged, const std::string& rev,
                       const std::vector<KeptUnit>& kept) {
  std::lock_guard<std::mutex> l(mu_);
  Project& p = state(key);
  Record& r = p.film;
  p.undo.reset();
  KeptPtr prev = r.versions.empty() ? r.film : r.versions.back().film;
  KeptPtr k = filmmerge::KeepFilm(merged, prev.get());
  r.film = k;
  std::string hash = filmmerge::KeptHash(*k);
  addVersion(p, r, Version{.hash = hash, .film = k});
  rememberRev(p, rev, hash);
  r.seenRev = rev;
  for (const KeptUnit& u : kept) {
    p.said.set(u.Key, u.Words);
    p.told.erase(u.Key);
  }
}

Status Store::KeepAside(const std::string& key, const KeptFiles& files, const std::string& message) {
  KeepHook hook;
  problems::Log log;
  {
    std::lock_guard<std::mutex> l(mu_);
    hook = keep_;
    log = log_;
  }
  if (!hook) return {};
  Status s;
  try {
    s = hook(key, files, message);
  } catch (const std::exception& e) {
    s = Fail(std::string("keepAside: ") + e.what());
  }
  if (!s)
    log.Tell({.area = "edits",
              .step = "keep aside",
              .what = std::string("the texts of a merge could not be kept aside: ") + s.error().what(),
              .project = key});
  return s;
}

}  // namespace fw::personedits
