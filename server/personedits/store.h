// The person-edit store: in memory and per project, the person's recent versions of film.html (kept
// films) and of other text files (deflated), which merge units are the person's, the merge of an
// agent's later write with them, and the notes that tell agents what the person's edits stood over.
//
//   personedits::Store edits;
//   edits.FilmWritten(key, before, after, rev);               // the person's own edit, once on disk
//   if (auto m = edits.MergeFilmWrite(key, agentRev, agentFilm)) write(m->Value), edits.FilmMerged(...);
//
// Nothing is ever written to disk. The key is the project's key (its resolved folder) and is only
// compared, never opened.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "filmmerge/index.h"
#include "filmmerge/kept.h"
#include "filmmerge/rules.h"
#include "jsval/value.h"
#include "personedits/ordered.h"
#include "problems/log.h"

namespace fw::personedits {

using jsval::Value;

// A unit the person's value stood over an agent's write in, and how the agent is told of it.
struct KeptUnit {
  std::string Key;
  std::string Words;
};

// What a film merge gives the studio to write: the merged film and the units kept.
struct FilmMerge {
  jsval::Value Value;
  std::vector<KeptUnit> Kept;
};

// The answer to an agent that asks what it was not told yet.
struct Note {
  std::string ID;
  std::string Line;
};

// What a merge of another text file asks for: no change, new bytes, or (Remove) that the file goes.
struct FileChange {
  bool Change = false;
  std::optional<std::string> Merged;  // none with Change: the file is to be removed
};

// Files handed to the keep-aside hook: file name -> bytes.
using KeptFiles = std::map<std::string, std::string>;
// Keeps an agent's text and the merged text aside; called without the store's lock held, on the
// thread that called KeepAside.
using KeepHook =
    std::function<Status(const std::string& key, const KeptFiles& files, const std::string& message)>;
using MergeFn = std::function<filmmerge::MergeResult(const filmmerge::MergeInput&)>;
// Texts of files by relative path; none is an absent file.
using Texts = std::map<std::string, std::optional<std::string>>;

// What a test may read of one version.
struct VersionFacts {
  std::string hash;
  bool person = false, anchor = false, over = false, gap = false;
  std::string changed;
  std::int64_t size = 0;
};

// The limits of what one project keeps; the defaults are the product's, smaller ones serve tests.
struct Limits {
  int maxVersions = 200;                       // versions that are not anchors, per record
  std::int64_t maxBytes = 64LL * 1024 * 1024;  // counted size of all versions of a project
};

inline constexpr int kMaxAcks = 50;
inline constexpr std::size_t kRevsKept = 1000;    // revisions of film texts mapped to their versions
inline constexpr std::size_t kOriginsKept = 200;  // outside writes whose origin is known
inline constexpr std::size_t kMaxEdited = 100000;
inline constexpr std::int64_t kNoteLifeMs = 600000;

namespace detail {
struct Project;
struct Record;
struct Version;
struct Undo;
struct Ack;
}  // namespace detail

// One per studio process. Every method is safe to call from any thread; all of them run under one
// lock (mu_), which serialises the store across projects. Only the keep-aside hook runs outside it.
class Store {
 public:
  explicit Store(Limits limits = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Replaces each given setting: a versions limit other than 0, a hook or a merge function that is set,
  // and the log that hears of merges that fail (until one is given: standard error only).
  void Configure(int versions, KeepHook keep, MergeFn merge, std::optional<problems::Log> log = std::nullopt);

  // Records the person's own write of film.html: the film before and after and the new text's revision.
  void FilmWritten(const std::string& key, const Value& before, const Value& after, const std::string& rev);
  // Forgets the person's film history after a history action replaced the project's files.
  void FilmReplaced(const std::string& key);
  // Carries a project's record and its given notes over to its new key after the folder was renamed;
  // a record already under the new key gives way, since that folder no longer holds what it described.
  void Rekey(const std::string& from, const std::string& to);

  // Records, before an outside write of film.html is put in place, that the text of revision rev was
  // made from the text of revision from (what its writer last read or wrote). Its merge then takes
  // the version of that text as its base, so that a unit the writer set back to an older value stands.
  // Nothing for a project without an entry.
  void FilmMadeFrom(const std::string& key, const std::string& rev, const std::string& from);
  // Whether a write of that revision is to be merged (the person's film is kept and the revision unseen).
  bool FilmToMerge(const std::string& key, const std::string& rev);
  // Merges an agent's write; none when there is nothing to write back.
  std::optional<FilmMerge> MergeFilmWrite(const std::string& key, const std::string& rev, const Value& write);
  // The merged film of rev did not read as a film: undoes the merge and lets the person's film stand.
  std::optional<FilmMerge> MergeRejected(const std::string& key, const std::string& rev, const Value& write);
  // The merged film of rev could not be written: undoes the merge.
  void MergeFailed(const std::string& key, const std::string& rev);
  // Records the merged film once it is on disk under rev; its kept units become pending notes.
  void FilmMerged(const std::string& key, const Value& merged, const std::string& rev,
                  const std::vector<KeptUnit>& kept);
  // Hands the texts to the keep-aside hook (outside the lock); the hook's error is told to the log and
  // returned, so the caller leaves the agent's file alone.
  Status KeepAside(const std::string& key, const KeptFiles& files, const std::string& message);

  // Records the person's writes of other text files (every path of after).
  void FilesWritten(const std::string& key, const Texts& before, const Texts& after);
  // The tracked paths in the order they were first recorded.
  std::vector<std::string> Tracked(const std::string& key);
  // Whether and how an outside write of a tracked file (none: absent) must change.
  FileChange MergeFileWrite(const std::string& key, const std::string& rel,
                            const std::optional<std::string>& content);

  // The note for an agent about the project, or none when it was told everything.
  std::optional<Note> NoteFor(const std::string& key, const std::string& agent);
  // Confirms a given note; false when no given note has the id.
  bool NoteSaid(const std::string& id);

  // What tests and benchmarks read: the film record's versions, a file's versions, the pending notes.
  std::vector<VersionFacts> FilmVersions(const std::string& key);
  std::vector<VersionFacts> FileVersions(const std::string& key, const std::string& rel);
  std::vector<std::string> Said(const std::string& key);
  std::vector<std::string> Mine(const std::string& key);
  std::int64_t CountedBytes(const std::string& key);
  std::vector<std::string> FilmAckAgents(const std::string& key);
  // The clock of note expiry, milliseconds since 1970; tests move it.
  void SetClock(std::function<std::int64_t()> now);

 private:
  detail::Project& state(const std::string& key);
  detail::Project* find(const std::string& key);
  std::int64_t stamp() { return ++seq_; }
  void addVersion(detail::Project& p, detail::Record& r, detail::Version v);
  void limitBytes(detail::Project& p);
  std::optional<FilmMerge> mergeFilmWrite(const std::string& key, const std::string& rev, bool rejected,
                                          const Value& write);
  filmmerge::MergeResult runMerge(const filmmerge::MergeInput& in, bool rejected);
  filmmerge::MergeInput mergeInput(detail::Project& p, const std::string& rev, const Value& write,
                                   std::vector<std::shared_ptr<detail::Ack>>* usable);
  filmmerge::IdMap learnRenames(detail::Project& p, const filmmerge::MergeResult& r);
  void takeOver(detail::Project& p, const filmmerge::KeptPtr& merged, const filmmerge::KeptPtr& ours,
                const filmmerge::IdMap& renames);
  detail::Undo snapshot(detail::Project& p, const std::string& rev);
  void restore(detail::Project& p, const detail::Undo& u);
  bool alone(const detail::Project& p, const detail::Ack& a) const;
  std::optional<std::string> mergeFile(detail::Project& p, detail::Record& r, const detail::Ack* ack,
                                       bool isAlone, const std::optional<std::string>& theirs,
                                       const std::string& rel);

  std::mutex mu_;  // guards everything below, for every project
  std::unordered_map<std::string, std::unique_ptr<detail::Project>> projects_;
  struct GivenNote {
    std::string root, agent;
    std::vector<std::string> keys;
    std::int64_t at = 0;
  };
  Ordered<GivenNote> notes_;
  std::int64_t seq_ = 0;
  Limits limits_;
  KeepHook keep_;
  MergeFn merge_;
  std::function<std::int64_t()> now_;
  problems::Log log_;  // where failures of merges nobody waits on are told
};

}  // namespace fw::personedits
