// Notes to agents about the units the person's edits stood over, their confirmation, and the words
// that name a unit.
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "base/encode.h"
#include "base/random.h"
#include "filmmerge/units.h"
#include "jsval/convert.h"
#include "personedits/internal.h"
#include "personedits/state.h"
#include "personedits/store.h"

namespace fw::personedits {

using namespace detail;

namespace {

// The note is this text, the named units joined by "; ", then kNoteEnd. The tests search across
// the joins, as in "what you wrote: clip c1 at.", so the closing colon and space here and the
// leading full stop there matter.
constexpr std::string_view kNoteStart =
    "The person changed these in Studio while you worked, and they stand over what you wrote: ";
constexpr std::string_view kNoteEnd =
    ". Read the files again before you change them: a change you make then is yours, unless the person "
    "changes "
    "the same thing after this note. While another agent works here too, what the person changed stands over "
    "a "
    "change of yours unless you send the very write that was kept out again, unchanged.";

// Marks the first version with this hash; when none matches, nothing changes.
void anchorHash(Record& r, const std::string& hash) {
  for (Version& v : r.versions)
    if (v.hash == hash) {
      v.anchor = true;
      return;
    }
}

// The third part of the key is JSON text whose first element is named: [2.5,4] gives "overrides at
// 2.5". A missing or empty part means the fade.
std::string entryWords(const std::vector<std::string_view>& parts) {
  if (parts.size() < 3 || parts[2].empty()) return "fade";
  auto v = jsval::Parse(parts[2]);
  Value first;
  if (v && v->Kind() == jsval::kArray && v->Len() > 0) first = v->Index(0);
  return "overrides at " + jsval::jsStr(first);
}

}  // namespace

std::string words(std::string_view key) {
  std::vector<std::string_view> parts = filmmerge::KeyParts(key);
  auto part = [&](std::size_t i) {
    // A key with too few parts reads "undefined" there instead of being indexed past its end.
    return i < parts.size() ? std::string(parts[i]) : std::string("undefined");
  };
  std::string kind = part(0), id = part(1), name = part(2);
  if (kind == "clip") return "clip " + id;
  if (kind == "track") return "clip " + id + " track";
  if (kind == "field") return "clip " + id + " " + name;
  if (kind == "box") return "clip " + id + " box." + name;
  if (kind == "attrs") return "clip " + id + " attrs." + name;
  if (kind == "entry") return "clip " + id + " " + entryWords(parts);
  if (kind == "prop") return "clip " + id + " " + entryWords(parts) + " " + part(3);
  if (kind == "style") return "clip " + id + " " + entryWords(parts) + " style." + part(3);
  if (kind == "flag") {
    if (name == "hidden") return "a track shown or hidden";
    if (name == "muted") return "a track muted or not";
    return "a track locked or not";
  }
  if (kind == "order") return "the tracks' order";
  if (kind == "film")
    return "film.html as a whole (your write could not be merged; it is kept aside in the project's history)";
  // Every kind without a branch above ends here, so a new kind of unit needs its own branch.
  return "the stage size";
}

std::optional<Note> Store::NoteFor(const std::string& key, const std::string& agent) {
  std::lock_guard<std::mutex> l(mu_);
  Project* p = find(key);
  if (!p) return std::nullopt;
  // Recorded even when there is nothing to tell, since alone() counts an agent that asked as
  // working here too.
  p->asked[agent] = stamp();
  std::int64_t now = now_();
  // The agent may be reading the person's film right now: it must stay to be merged against.
  if (p->film.film) anchorHash(p->film, filmmerge::KeptHash(*p->film.film));
  // The ids are collected first so that notes_ is not changed while it is being walked.
  std::vector<std::string> expired;
  for (const auto& [id, g] : notes_)
    if (now - g.at > kNoteLifeMs) expired.push_back(id);
  for (const std::string& id : expired) notes_.erase(id);
  std::vector<std::string> keys, named;
  for (const auto& [k, w] : p->said) {
    auto told = p->told.find(k);
    if (told != p->told.end() && told->second.count(agent)) continue;
    keys.push_back(k);
    // Different units can share their words: two tracks' hidden flags both read "a track shown or
    // hidden". Both keys are kept for NoteSaid, but the phrase appears once.
    if (std::find(named.begin(), named.end(), w) == named.end()) named.push_back(w);
  }
  if (keys.empty()) return std::nullopt;
  std::string id = RandomUUID();
  // Only offers the units; `told` changes when NoteSaid gets this id.
  notes_.set(id, GivenNote{key, agent, keys, now});
  std::string line(kNoteStart);
  for (std::size_t i = 0; i < named.size(); i++) line += (i ? "; " : "") + named[i];
  line += kNoteEnd;
  return Note{id, line};
}

// Returns false for an id that is unknown, expired and removed, or already confirmed. A project
// that is gone still gives true.
bool Store::NoteSaid(const std::string& id) {
  std::lock_guard<std::mutex> l(mu_);
  const GivenNote* found = notes_.get(id);
  if (!found) return false;
  // Copied because `found` points into notes_, which the erase changes.
  GivenNote g = *found;
  notes_.erase(id);
  Project* p = find(g.root);
  if (!p) return true;
  std::vector<std::string> filmKeys;
  for (const std::string& k : g.keys) {
    // A unit withdrawn since the note was given is no longer marked as told.
    if (!p->said.has(k)) continue;
    p->told[k].insert(g.agent);
    if (!k.starts_with(std::string("file") + '\0')) {
      filmKeys.push_back(k);
      continue;
    }
    // Skips "file" and its NUL, five bytes, leaving the path.
    std::string rel = k.substr(5);
    auto* rec = p->files.get(rel);
    // "-" stands for a file with no text of the person's, such as a deleted one.
    std::string hash = rec && (*rec)->ours ? filmmerge::HashOf(*(*rec)->ours) : "-";
    if (rec) anchorHash(**rec, hash);
    std::int64_t at = stamp();
    p->acked[k] = Ack{g.agent, {k}, hash, at, rec ? (*rec)->at : at};
  }
  Record& film = p->film;
  if (filmKeys.empty() || !film.film || film.versions.empty()) return true;
  std::string hash = filmmerge::KeptHash(*film.film);
  // The newest version serves when none has the hash of the person's film.
  Version* told = &film.versions.back();
  for (Version& v : film.versions)
    if (v.hash == hash) {
      told = &v;
      break;
    }
  told->anchor = true;
  // Ends as the earliest edit among the units: with edits at 12 and 7 it is 7, so another agent
  // that asked at 9 keeps alone() false. -1 means none taken yet.
  std::int64_t since = -1;
  for (const std::string& k : filmKeys) {
    const std::int64_t* at = p->edited.get(k);
    std::int64_t s = at ? *at : seq_;
    since = since < 0 ? s : std::min(since, s);
  }
  std::int64_t at = stamp();
  p->acks.push_back(std::make_shared<Ack>(Ack{g.agent, filmKeys, told->hash, at, since}));
  // The oldest acknowledgement gives way once the limit is passed.
  if (p->acks.size() > static_cast<std::size_t>(kMaxAcks)) p->acks.erase(p->acks.begin());
  return true;
}

}  // namespace fw::personedits
