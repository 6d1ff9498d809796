// The one road by which film.html changes, whoever changes it (the person's Editor, an agent's MCP
// tools, the relinking of moved files): read, change the value, write it over the old text, refuse a
// film past 262,144 bytes, and put it in place by compare-and-replace so that no write is ever lost,
// also when another process writes the same project.
//
//   filmwrite::Pipeline writes({.Log = log});  // one for the running studio or MCP server
//   auto edited = writes.EditProjectFilm(root, "", ops);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "filmdoc/reader.h"
#include "filmwrite/locks.h"
#include "history/stores.h"
#include "jsval/value.h"
#include "personedits/store.h"
#include "problems/log.h"

namespace fw::filmwrite {

inline constexpr std::size_t kFilmMaxBytes = 262144;
// The largest film.html that is read at all. Edits never write past kFilmMaxBytes, so only another
// program's file reaches it; a larger one is answered with a problem and never read whole.
inline constexpr std::uintmax_t kFilmReadMaxBytes = 16u << 20;
inline constexpr int kMaxOps = 500;

struct ProjectFilm {
  std::string Text;
  std::string Rev;
  jsval::Value Value;  // undefined unless the text reads as a typed film
  jsval::Value Doc;
  std::vector<std::string> Problems;
  // The whole reading of Text, kept so that writing over it does not read it again.
  std::shared_ptr<const filmdoc::FilmText> Read;
  // The file's size when it was past kFilmReadMaxBytes: Text is then empty, Rev is the file's and the
  // one problem says why it was not read.
  std::uintmax_t Oversize = 0;
};

// An agent's whole write of film.html as it then stands.
struct AgentFilmWrite {
  std::string Rev;  // of the film on disk; "" when the film was no longer of the expected revision
  // The note for the writing agent on what of the person's stood over its writes, taken before the
  // next write could settle (and agree with it); none when there is nothing to tell or no agent.
  std::optional<personedits::Note> Note;
};

struct FilmEdit {
  std::string Text;
  std::string Rev;
  jsval::Value Value;
  jsval::Value Doc;
  bool Rebased = false;
};

// Errors of the pipeline that the edit route answers: an edit error ("invalid" 422, "conflict" 409).
Error EditInvalid(std::string message);
Error EditConflict(std::string message);

// The keep-aside hook that keeps the texts of a merge in the project's version history, under the
// history lock of those stores.
personedits::KeepHook KeepInHistory(std::shared_ptr<history::Stores> stores);

// What a pipeline is built from.
struct PipelineDeps {
  // Keeps an agent's text and the merged text aside before a merge replaces the agent's; null:
  // KeepInHistory(). Called on the writing thread, without the store's lock.
  personedits::KeepHook KeepAside;
  // Where failed merges are told; default: standard error only.
  problems::Log Log;
  // The running program's version stores, shared with its history calls; null: stores of the
  // pipeline's own.
  std::shared_ptr<history::Stores> History;
  // How long an outside write that the person's edits are to be merged into is watched for a further
  // change before the merge, under the film lock: time for its writer to finish. Long enough for an
  // agent's tool; a test writing hundreds of times a second gives a shorter one.
  std::chrono::milliseconds MergeWait{150};
  // Told, before a write of film.html that is not the person's is put in place, the revision of the
  // text to be placed and of the text it was made from, when that one is known (a whole-file write
  // whose writer did not say is not told); on the writing thread, under the film lock.
  // The pipeline's own store hears it in any case; an MCP server's pipeline tells the running studio,
  // whose merge of the write then takes that film as the write's base. Null: nobody else.
  std::function<void(const std::filesystem::path& root, const std::string& rev, const std::string& from)>
      Placing;
  // The running studio's pipeline: a write of film.html that is not the person's (an agent's tools,
  // handed over from an MCP server or made in the studio's own process) is settled at once, under
  // the film lock, whether or not anything watches the project: first a write still waiting, then
  // this one is put in place and merged with the person's edits before the next write lands. Off,
  // such writes are only put in place, and whoever watches the folder settles them later.
  bool SettlesAgentWrites = false;
};

// The project's film as it is on disk. A missing film.html, and one that is a link leading out of the
// project, read as the empty text; a link inside the project reads as its target. A file past
// kFilmReadMaxBytes is not read (see ProjectFilm::Oversize). Other read failures are the error.
Result<ProjectFilm> ReadProjectFilm(const std::filesystem::path& root);
jsval::Value EmptyFilm();

// Puts `data` in place of the file: with `expected`, only while the file still holds exactly that
// text (a missing file holds ""). Gives false, without an error, when the file differed.
Result<bool> Replace(const std::filesystem::path& path, const std::optional<std::string>& expected,
                     std::string_view data);

using FilmFn = std::function<Result<jsval::Value>(jsval::Value working, const ProjectFilm& read)>;
struct Changed {
  ProjectFilm After;
  ProjectFilm Before;
};

// The film write pipeline of one running studio or MCP server: its write locks and the store of the
// person's recent edits, which the person's own film edits record into and outside writes are merged
// with when they settle. Every writer in the process goes through the one object; its owner keeps it
// for as long as anything may write. Safe from any thread.
class Pipeline {
 public:
  explicit Pipeline(PipelineDeps d = {});
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  Locks& locks() { return locks_; }
  personedits::Store& edits() { return edits_; }
  // The version stores the pipeline keeps merges aside in.
  const std::shared_ptr<history::Stores>& history() const { return history_; }

  // The caller holds the film lock. A film past kFilmReadMaxBytes, and a film.html that is a link
  // leading out of the project, are refused (invalid) and nothing is written.
  Result<Changed> change(const std::filesystem::path& root, bool person, const FilmFn& fn);

  Result<FilmEdit> editFilm(const std::filesystem::path& root, std::string_view base, bool person,
                            const jsval::Value& ops);
  Result<FilmEdit> PersonEditFilm(const std::filesystem::path& root, std::string_view base,
                                  const jsval::Value& ops);
  Result<FilmEdit> EditProjectFilm(const std::filesystem::path& root, std::string_view base,
                                   const jsval::Value& ops);

  // Merges a pending outside write with the person's edits (under the film lock) and gives the film as
  // it then stands on disk.
  Result<ProjectFilm> SettleProjectFilm(const std::filesystem::path& root, bool wait);
  // Settles outside writes of the tracked files among `paths` (all tracked files when none).
  Status SettleFiles(const std::filesystem::path& root, const std::optional<std::vector<std::string>>& paths);

  // The MCP file tools' writes. `from` is the revision of the film text that a new film.html was made
  // from (what its writer last read or wrote; "" when not known).
  Status WriteProjectFile(const std::filesystem::path& root, std::string_view rel, std::string_view data,
                          std::string_view from = {});
  Status EditProjectFileText(const std::filesystem::path& root, std::string_view rel,
                             const std::function<Result<std::string>(const std::string&)>& fn);

  // An agent's whole new film.html, made from the film of revision `from` ("" when not known), put
  // in place under the film lock and, with SettlesAgentWrites, settled at once (see there). With
  // `expect`, only while the film, once a waiting write is settled, is still of that revision: none
  // (nothing written) when it is not. Gives the revision of the film as it then stands on disk and,
  // for a named `agent`, its note (see AgentFilmWrite). Errors: a film.html that leads out of the
  // project (project::PathError) or is not a file ("film.html 不是普通文件"), those of the write and
  // of the settling (EditInvalid, the file system's), and EditConflict when the file kept changing
  // under other programs' writes.
  Result<AgentFilmWrite> WriteAgentFilm(const std::filesystem::path& root, std::string_view data,
                                        std::string_view from, const std::optional<std::string>& expect,
                                        const std::string& agent);

 private:
  // WriteAgentFilm with the film lock already held.
  Result<std::optional<std::string>> placeAgentFilm(const std::filesystem::path& root, std::string_view data,
                                                    std::string_view from,
                                                    const std::optional<std::string>& expect);
  // Tells the store and the Placing hook what an outside film text of revision rev was made from.
  void placing(const std::filesystem::path& root, const std::string& rev, const std::string& from);

  std::shared_ptr<history::Stores> history_;
  const std::chrono::milliseconds mergeWait_;
  const std::function<void(const std::filesystem::path&, const std::string&, const std::string&)> placing_;
  const bool settlesAgents_;
  Locks locks_;
  personedits::Store edits_;
};

// Whether a file name is one of the pipeline's temporary files ("film.html.0123abcd.tmp"): never
// served, and swept when a crash left it behind.
bool IsWriteTemp(std::string_view name);
// Removes the pipeline's temporary files left in the project by a write that never finished (older
// than any write still running), in every folder the pipeline writes in (.git, node_modules and
// linked folders are not entered); gives how many went.
int SweepWriteTemps(const std::filesystem::path& root);

// Whether a project-relative path names the project's film.html ("./Film.html" does).
bool NamesFilm(std::string_view rel);

// Whether a text ends inside a tag (its last "<" after its last ">"): a write still under way.
bool InsideTag(std::string_view text);

}  // namespace fw::filmwrite
