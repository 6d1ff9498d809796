/*
 * Keeps, per project and in memory, a bounded history of film and file versions together with the
 * sets that say which units the person edited. A person's write enters through FilmWritten, which
 * turns the films into kept form, diffs them into unit keys, updates the sets and passes the
 * result to addVersion, where the version and byte limits are applied. snapshot and restore copy
 * out and put back the state around a film merge. The public methods lock mu_, which is not
 * recursive; the private helpers take no lock, so they rely on the caller holding it and must not
 * call a public method.
 */
#include "personedits/store.h"

#include <chrono>
#include <unordered_set>

#include "filmmerge/units.h"
#include "filmmerge/write.h"
#include "personedits/state.h"

namespace fw::personedits {

using namespace detail;
using filmmerge::KeptPtr;

namespace {

std::int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t nonAnchors(const Record& r) {
  std::int64_t n = 0;
  for (const Version& v : r.versions) n += v.anchor ? 0 : 1;
  return n;
}

// Removes the first version past the first and before the last two whose anchor flag is the wanted
// one (any when none is wanted) and marks the one after it; its size, or -1 when none qualifies.
std::int64_t dropVersion(Record& r, std::optional<bool> wanted) {
  std::size_t n = r.versions.size();
  // The bound protects the last two versions and guarantees that one still follows at index i
  // after the erase. With four versions only index 1 can go; with three or fewer nothing can.
  for (std::size_t i = 1; i + 2 < n; i++) {
    if (wanted && r.versions[i].anchor != *wanted) continue;
    std::int64_t size = r.versions[i].size;
    r.versions.erase(r.versions.begin() + static_cast<std::ptrdiff_t>(i));
    r.versions[i].gap = true;
    return size;
  }
  return -1;
}

// Tracks are compared by pointer, not by content, so two films match only when they share their
// track objects in the same order and have equal stages. A null film matches nothing, not even
// another null.
bool sameKept(const KeptPtr& a, const KeptPtr& b) {
  if (!a || !b) return false;
  if (a == b) return true;
  if (a->Stage != b->Stage || a->Tracks.size() != b->Tracks.size()) return false;
  for (std::size_t i = 0; i < a->Tracks.size(); i++)
    if (a->Tracks[i] != b->Tracks[i]) return false;
  return true;
}

// The changed units between two kept films, sorted as the browser sorts texts.
std::vector<std::string> changedKeys(const filmmerge::KeptFilm& now, const filmmerge::KeptFilm& before) {
  std::vector<std::string> keys = filmmerge::compareUnits(filmmerge::Compare(now, before, nullptr));
  // The fixed order makes equal sets of units join to the same changed text, which addVersion
  // compares as a plain string.
  filmmerge::sortJS(keys);
  return keys;
}

}  // namespace

// The kind is checked on the key alone; members are matched from part 1 on. A key with the parts
// clip and c1 thus removes members of whatever kind whose second part is c1, however many parts
// follow.
void detail::dropHeld(Ordered<Nothing>& set, std::string_view key) {
  std::vector<std::string_view> parts = filmmerge::KeyParts(key);
  if (parts[0] != "clip" && parts[0] != "entry") return;
  std::vector<std::string> gone;
  for (const auto& [member, _] : set) {
    std::vector<std::string_view> mp = filmmerge::KeyParts(member);
    if (mp.size() < parts.size()) continue;
    bool inside = true;
    for (std::size_t i = 1; i < parts.size() && inside; i++) inside = mp[i] == parts[i];
    if (inside) gone.push_back(member);
  }
  // Erasing waits until the walk is over, since removing the current member would invalidate the
  // loop's iterator.
  for (const std::string& g : gone) set.erase(g);
}

Store::Store(Limits limits) : limits_(limits), merge_(filmmerge::MergeWrite), now_(wallMs) {}
Store::~Store() = default;

void Store::Configure(int versions, KeepHook keep, MergeFn merge, std::optional<problems::Log> log) {
  std::lock_guard<std::mutex> l(mu_);
  if (versions != 0) limits_.maxVersions = versions;
  if (keep) keep_ = std::move(keep);
  if (merge) merge_ = std::move(merge);
  if (log) log_ = std::move(*log);
}

void Store::SetClock(std::function<std::int64_t()> now) {
  std::lock_guard<std::mutex> l(mu_);
  now_ = now ? std::move(now) : std::function<std::int64_t()>(wallMs);
}

Project& Store::state(const std::string& key) {
  // Projects sit behind unique_ptr, so the returned reference survives a rehash of the map; it
  // dies when Rekey erases or replaces the entry.
  auto& slot = projects_[key];
  if (!slot) slot = std::make_unique<Project>();
  return *slot;
}

Project* Store::find(const std::string& key) {
  auto it = projects_.find(key);
  return it == projects_.end() ? nullptr : it->second.get();
}

// Keeps hashes unique within a record. The order matters: the last version is first collapsed or
// anchored, then the new one is measured against whatever is now last, and the limits come after
// the append, so the new version is among the two that dropVersion spares.
void Store::addVersion(Project& p, Record& r, Version v) {
  for (std::size_t i = 0; i < r.versions.size(); i++) {
    if (r.versions[i].hash != v.hash) continue;
    // Seen before: that version becomes the newest again, and no limit is applied.
    Version old = std::move(r.versions[i]);
    r.versions.erase(r.versions.begin() + static_cast<std::ptrdiff_t>(i));
    // A version that did not come from the person both times stops counting as the person's, so
    // their next edit anchors it if it is still last.
    old.person = old.person && v.person;
    r.versions.push_back(std::move(old));
    return;
  }
  if (!r.versions.empty()) {
    Version& last = r.versions.back();
    // Three person edits in a row with the same changed text, none of them an anchor, leave only
    // the third.
    if (v.person && !v.changed.empty() && last.person && !last.anchor && last.changed == v.changed) {
      r.versions.pop_back();  // consecutive edits of the same units keep only the newest
    } else if (v.person && !last.person) {
      last.anchor = true;  // the version the person edited from stays
    }
  }
  v.anchor = r.versions.empty();
  if (v.film) {
    const filmmerge::KeptFilm* prev = r.versions.empty() ? nullptr : r.versions.back().film.get();
    std::unordered_set<const filmmerge::KeptTrack*> shared;
    if (prev)
      for (const auto& t : prev->Tracks) shared.insert(t.get());
    // The filter turns down tracks the preceding version already holds, compared by pointer, so
    // that a shared track is not counted again.
    v.size = filmmerge::KeptSize(*v.film, [&](const filmmerge::KeptTrack& t) { return !shared.count(&t); });
  } else {
    v.size = v.data ? static_cast<std::int64_t>(v.data->size()) : 0;
  }
  r.versions.push_back(std::move(v));
  // Anchors are exempt from this limit. The break is needed because the excess may be out of
  // reach: with a limit of 1 and two non-anchors in the last two places, both stay.
  while (nonAnchors(r) > limits_.maxVersions)
    if (dropVersion(r, false) < 0) break;
  limitBytes(p);
}

// The limit spans the film and all files of a project, so a new film version can cost a file an
// old one. The first pass drops non-anchors only; the second takes anchors too, if the total is
// still too high.
void Store::limitBytes(Project& p) {
  std::vector<Record*> records{&p.film};
  for (auto& [_, rec] : p.files) records.push_back(rec.get());
  std::int64_t total = 0;
  for (Record* r : records)
    for (const Version& v : r->versions) total += v.size;
  for (std::optional<bool> wanted : {std::optional<bool>(false), std::optional<bool>()}) {
    while (total > limits_.maxBytes) {
      Record* pick = nullptr;
      for (Record* r : records) {
        bool candidate = false;
        for (std::size_t i = 0; i + 2 < r->versions.size() && !candidate; i++)
          candidate = !wanted || r->versions[i].anchor == *wanted;
        // The record with the most versions gives way first; the strict comparison leaves a tie to
        // the earlier one, the film ahead of the files.
        if (candidate && (!pick || r->versions.size() > pick->versions.size())) pick = r;
      }
      if (!pick) break;
      std::int64_t freed = dropVersion(*pick, wanted);
      if (freed < 0) break;
      total -= freed;
    }
  }
}

void Store::FilmWritten(const std::string& key, const Value& before, const Value& after,
                        const std::string& rev) {
  std::lock_guard<std::mutex> l(mu_);
  Project& p = state(key);
  Record& r = p.film;
  KeptPtr prev = r.film;
  // A before film that differs from the kept one goes in first as a version that is not the
  // person's, so the diff credits the person only with what lies between before and after. Without
  // a before film the kept one is the base; with neither, no unit is marked.
  if (!before.IsUndefined() && before.Kind() != jsval::kNull) {
    KeptPtr kb = filmmerge::KeepFilm(before, r.film.get());
    if (!r.film || !sameKept(kb, r.film))
      addVersion(p, r, Version{.hash = filmmerge::KeptHash(*kb), .film = kb});
    prev = kb;
  }
  KeptPtr ka = filmmerge::KeepFilm(after, prev.get());
  std::vector<std::string> keys;
  if (prev) {
    try {
      keys = changedKeys(*ka, *prev);
    } catch (const std::exception& e) {
      // A film the person's edit wrote always reads; should one not compare, the edit still counts.
      log_.Tell({.area = "edits",
                 .step = "compare",
                 .what = std::string("the person's edit could not be compared: ") + e.what(),
                 .project = key});
    }
    std::int64_t at = stamp();
    // An edited unit becomes the person's own: its pending note is withdrawn, it enters mine, and
    // it leaves taken along with whatever lies inside it. All keys of one write share a stamp,
    // which is a running count, not a time.
    for (const std::string& k : keys) {
      p.edited.erase(k);
      p.edited.set(k, at);
      p.said.erase(k);
      p.mine.add(k);
      p.taken.erase(k);
      dropHeld(p.taken, k);
    }
    for (const std::string& k : keys) {
      std::vector<std::string_view> parts = filmmerge::KeyParts(k);
      // Only a key naming a clip as a whole matters here. If its id is in the after film it joins
      // added; if not, the clip is gone and so is its entry.
      if (parts.size() != 2 || parts[0] != "clip") continue;
      std::string id(parts[1]);
      bool held = false;
      for (const auto& t : ka->Tracks)
        for (const std::string& have : t->IDs) held = held || have == id;
      if (held) {
        p.added.add(id);
      } else {
        p.added.erase(id);
      }
    }
    while (p.edited.size() > kMaxEdited) p.edited.popFront();
  }
  // With no keys, as after a failed compare, this stays empty and addVersion does not collapse the
  // version with its neighbours.
  std::string changed;
  for (std::size_t i = 0; i < keys.size(); i++) changed += (i ? "\n" : "") + keys[i];
  std::string hash = filmmerge::KeptHash(*ka);
  addVersion(p, r, Version{.hash = hash, .film = ka, .person = true, .changed = changed});
  rememberRev(p, rev, hash);
  r.seenRev = rev;
  r.film = ka;
}

// Stores a hash rather than a position because versions move and get dropped; a mapping can
// therefore outlive its version.
void detail::rememberRev(Project& p, const std::string& rev, const std::string& hash) {
  p.revs.erase(rev);
  p.revs.set(rev, hash);
  while (p.revs.size() > kRevsKept) p.revs.popFront();
}

void Store::FilmMadeFrom(const std::string& key, const std::string& rev, const std::string& from) {
  std::lock_guard<std::mutex> l(mu_);
  Project* p = find(key);
  if (!p || rev.empty() || from.empty()) return;
  p->origins.erase(rev);
  p->origins.set(rev, from);
  while (p->origins.size() > kOriginsKept) p->origins.popFront();
}

void Store::Rekey(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> l(mu_);
  // Without this exit, a move onto the same key would end in erasing the project.
  if (from == to) return;
  auto it = projects_.find(from);
  if (it == projects_.end()) {
    projects_.erase(to);
  } else {
    projects_[to] = std::move(it->second);
    // Erased by key, because inserting the new key may have rehashed the map and invalidated the
    // iterator.
    projects_.erase(from);
  }
  for (auto& [id, note] : notes_)
    if (note.root == from) note.root = to;
}

void Store::FilmReplaced(const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  Project* p = find(key);
  if (!p) return;
  // With no kept film, the next FilmWritten passes its before film to addVersion without comparing
  // it.
  p->film.film.reset();
  p->undo.reset();
  p->mine.clear();
  p->taken.clear();
  p->files.clear();
  p->said.clear();
  p->renames.clear();
  p->acks.clear();
  p->acked.clear();
}

Undo Store::snapshot(Project& p, const std::string& rev) {
  Undo u{.rev = rev,
         .seenRev = p.film.seenRev,
         .versions = p.film.versions,
         .said = p.said,
         .edited = p.edited,
         .added = p.added,
         .mine = p.mine,
         .taken = p.taken,
         .renames = p.renames,
         .acks = p.acks};
  // The copied list points to the same Ack objects as the project, so their hash and stamp are
  // saved by value, index for index.
  for (const auto& a : p.acks) {
    u.ackHash.push_back(a->hash);
    u.ackAt.push_back(a->at);
  }
  return u;
}

void Store::restore(Project& p, const Undo& u) {
  p.film.seenRev = u.seenRev;
  p.film.versions = u.versions;
  p.edited = u.edited;
  p.added = u.added;
  p.mine = u.mine;
  p.taken = u.taken;
  p.renames = u.renames;
  // Notes about files are never touched by a film merge: they stay as they are now.
  Ordered<std::string> said;
  // Film notes return as they were saved. A file note keeps its saved place but takes its present
  // words, and is left out if it has gone since.
  for (const auto& [k, w] : u.said) {
    if (k.starts_with(std::string("file") + '\0')) {
      if (const std::string* now = p.said.get(k)) said.set(k, *now);
    } else {
      said.set(k, w);
    }
  }
  // Appends file notes that are newer than the snapshot; add leaves those placed above untouched.
  for (const auto& [k, w] : p.said)
    if (k.starts_with(std::string("file") + '\0')) said.add(k, w);
  p.said = std::move(said);
  for (std::size_t i = 0; i < u.acks.size(); i++) {
    u.acks[i]->hash = u.ackHash[i];
    u.acks[i]->at = u.ackAt[i];
  }
}

namespace {
std::vector<VersionFacts> factsOf(const Record& r) {
  std::vector<VersionFacts> out;
  for (const Version& v : r.versions)
    out.push_back({v.hash, v.person, v.anchor, v.over, v.gap, v.changed, v.size});
  return out;
}
}  // namespace

std::vector<VersionFacts> Store::FilmVersions(const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  Project* p = find(key);
  return p ? factsOf(p->film) : std::vector<VersionFacts>{};
}

std::vector<VersionFacts> Store::FileVersions(const std::string& key, const std::string& rel) {
  std::lock_guard<std::mutex> l(mu_);
  Project* p = find(key);
  if (!p) return {};
  auto* rec = p->files.get(rel);
  return rec ? factsOf(**rec) : std::vector<VersionFacts>{};
}

std::vector<std::string> Store::Said(const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  Project* p = find(key);
  return p ? p->said.keys() : std::vector<std::string>{};
}

std::vector<std::string> Store::Mine(const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  Project* p = find(key);
  return p ? p->mine.keys() : std::vector<std::string>{};
}

std::vector<std::string> Store::FilmAckAgents(const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  Project* p = find(key);
  std::vector<std::string> out;
  if (p)
    for (const auto& a : p->acks) out.push_back(a->agent);
  return out;
}

// Sums the sizes fixed when versions were added, as limitBytes does. The result can exceed
// maxBytes, since some versions are never dropped.
std::int64_t Store::CountedBytes(const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  Project* p = find(key);
  if (!p) return 0;
  std::int64_t total = 0;
  for (const Version& v : p->film.versions) total += v.size;
  for (const auto& [_, rec] : p->files)
    for (const Version& v : rec->versions) total += v.size;
  return total;
}

}  // namespace fw::personedits
