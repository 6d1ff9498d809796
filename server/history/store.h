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
std::filesystem::path StoreOf(const std::filesystem::path& root);

// Rewrites core.worktree with the git `program` when the store records another folder than the
// root. Errors: those of gitRun.
Status followMove(const std::string& program, const std::filesystem::path& root,
                  const std::filesystem::path& store);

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

}  // namespace fw::history
