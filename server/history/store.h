// The version store of a project: the git directory `.film/history` whose work tree is the project
// folder. Prepares it (creates, repairs, moves aside stores the studio did not make), runs git
// against it with fixed settings and a clean environment, reads many objects in one call, runs the
// history work of one project one call at a time and throttles progress reports.
//
//   auto st = history::queued(stores, root, [&]() -> Status {
//     auto repo = history::ready(stores, root); if (!repo) return Fail(repo.error());
//     auto out = repo->git({"rev-parse", "HEAD"}); ...
//   });
#pragma once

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
#include "base/process.h"
#include "history/errors.h"
#include "history/hashes.h"

namespace fw::history {

class Stores;
struct HistoryQueue;

// A long operation's progress: the phase word, the count done and the total. May be empty.
using Progress = std::function<void(std::string_view phase, std::int64_t done, std::int64_t total)>;

// Extra environment entries for one git run ("NAME=value").
using EnvList = std::vector<std::string>;

// An opened version store.
struct Repo {
  std::filesystem::path Root;    // the folder whose files are read or written
  std::filesystem::path GitDir;  // the git folder
  std::string Algo;              // "sha1" or "sha256"
  std::shared_ptr<Hashes> hashes;
  Stores* stores = nullptr;  // what the running program's stores share; outlives the Repo

  // One git command on this store with Root as the work tree; errors as gitRun.
  Result<std::string> git(const std::vector<std::string>& args, const std::string* input = nullptr,
                          const EnvList& env = {}) const;
  // The git program of the stores ("git" without them).
  std::string program() const;
};

// The store folder of a project: root/.film/history.
std::filesystem::path storeOf(const std::filesystem::path& root);

// The store, created or repaired, ready for git. Errors: 404 "none" when the root is not there, 409
// "foreign" when `.film` is a link, the failures of git (501 without git, 500) and of the file
// system while creating or moving aside a store (unchanged).
Result<Repo> ready(Stores& stores, const std::filesystem::path& root);
// One git command of the stores' program on the project's store, without preparing it. Errors: 409
// "foreign" (`.film` a link), 409 "not made by Studio", and those of gitRun.
Result<std::string> git(const Stores& stores, const std::filesystem::path& root,
                        const std::vector<std::string>& args, const std::string* input = nullptr,
                        const EnvList& env = {});
// The git `program` (a path, or a name looked up on PATH) with the given store. Errors: those of
// checkHistory; 501 when the program is not there; 500 with git's trimmed standard error (or the
// failure's text) for any other failure.
Result<std::string> gitRun(const std::string& program, const std::filesystem::path& root,
                           const std::filesystem::path& store, const std::vector<std::string>& args,
                           const std::string* input, const EnvList& env);
// The prepared child of one run of the git `program` (not started).
ProcessOptions gitCommand(const std::string& program, const std::filesystem::path& root,
                          const std::filesystem::path& store, const std::vector<std::string>& args,
                          const EnvList& env);
// The child's environment built from `base` ("NAME=value" entries): every GIT_* name (any case) is
// dropped but GIT_AUTHOR_DATE and GIT_COMMITTER_DATE, then the store, work tree, identity and
// settings entries and the caller's extra entries follow.
EnvList gitEnv(const std::filesystem::path& root, const std::filesystem::path& store, const EnvList& extra,
               const EnvList& base);
// The process's own environment as "NAME=value" entries.
EnvList processEnv();

// Errors: 409 "foreign" when the store's folder `.film` is a link; 409 "not made by Studio" when the
// store is not of the studio's kind.
Status checkHistory(const std::filesystem::path& store);
// The contents of the objects, by id as git prints it, in one git call; unknown ids are absent; with
// no ids git does not run. Errors: those of checkHistory, 501 without the stores' git program, a
// failure to start it.
Result<std::map<std::string, std::string>> readBlobs(const Repo& repo, const std::vector<std::string>& ids);
// The current version's full commit id, or empty (no version yet, store refused, no git).
std::string headOf(const Stores& stores, const std::filesystem::path& root);

bool filmDirLinked(const std::filesystem::path& root);
// Whether the store's structure and configuration are what the studio makes (see the config rules).
bool ownHistory(const std::filesystem::path& store);
// Whether the configuration text keeps to the studio's rules: sections without subsections, only the
// allowed keys, no continued lines.
bool configOK(std::string_view config);
// Whether the store may be used unchanged: clean, of the studio's kind, and marked or empty.
Result<bool> ours(const std::filesystem::path& store);
// Whether no link, pipe, socket or device lies inside the store.
Result<bool> cleanHistory(const std::filesystem::path& store);
bool emptyDir(const std::filesystem::path& path);
// Rewrites core.worktree with the git `program` when the store records another folder than the
// root. Errors: those of gitRun.
Status followMove(const std::string& program, const std::filesystem::path& root,
                  const std::filesystem::path& store);
Status markFormat(const std::filesystem::path& store);
bool marked(const std::filesystem::path& store);
// "sha256" when the store's config names that object format, else "sha1".
std::string algoOf(const std::filesystem::path& gitDir);
// A Repo sharing the stores' hash table of that root and format.
Repo openRepo(Stores& stores, const std::filesystem::path& root, const std::filesystem::path& gitDir);
// A Repo with a hash table of its own (a version restored into another folder).
Repo openRepoFresh(Stores& stores, const std::filesystem::path& root, const std::filesystem::path& gitDir);

// Holds the stores' history lock of one project (keyed by its project key, so two spellings of one
// folder share it) while it lives. Not re-entrant.
class QueueHold {
 public:
  QueueHold(Stores& stores, const std::filesystem::path& root);
  ~QueueHold();
  QueueHold(const QueueHold&) = delete;
  QueueHold& operator=(const QueueHold&) = delete;

 private:
  Stores& stores_;
  std::string key_;
  std::shared_ptr<HistoryQueue> q_;
};

// Runs f under the project's history lock and returns its result.
template <class F>
auto queued(Stores& stores, const std::filesystem::path& root, F&& f) -> decltype(f()) {
  QueueHold hold(stores, root);
  return f();
}

// A callback that passes the first report, every report with done >= total, and others only when
// 100 ms passed since the last one passed; the caller's callback runs on the reporting thread,
// outside the throttle's lock. Empty stays empty. `clock` (milliseconds) is for tests.
Progress throttled(Progress p, std::function<std::int64_t()> clock = nullptr);

}  // namespace fw::history
