// What the version stores of one running studio or MCP server share: the git program they run, and
// in memory each project's history lock, the hash table of each project's files and the version
// trees read lately. Built once by what runs and handed down to every history call; tests build
// their own.
//
//   history::Stores stores(tools.Git);
//   auto v = history::SaveVersion(stores, root, "Rough cut", "", progress);
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "history/hashes.h"
#include "history/trees.h"

namespace fw::history {

// One project's history lock and how many calls hold or wait for it.
struct HistoryQueue {
  std::mutex mu;  // the project's history lock: held while one history call runs
  int users = 0;  // calls holding or waiting for mu; guarded by Stores::queuesMu_
};

class Stores {
 public:
  // Stores that run git on the search path.
  Stores() : Stores("git") {}
  // Stores whose git runs are of the program `git` (a path, or a name looked up on PATH).
  explicit Stores(std::string git) : git_(std::move(git)) {}
  Stores(const Stores&) = delete;
  Stores& operator=(const Stores&) = delete;

  // The git program every history call of these stores runs.
  const std::string& Git() const { return git_; }

  // The shared hash table of a project folder and format, loaded from its cache file on first use.
  std::shared_ptr<Hashes> HashesOf(const std::filesystem::path& root, std::string_view algo);
  // The tree read before under that key (git folder and tree id), if it is still kept.
  std::optional<Tree> CachedTree(const std::string& key);
  // Keeps the tree under that key; only the 200 newest keys stay.
  void KeepTree(const std::string& key, const Tree& tree);

 private:
  friend class QueueHold;
  // The lock of the project key, counted as used until leave.
  std::shared_ptr<HistoryQueue> enter(const std::string& key);
  // Ends one use of the key's lock (already unlocked); the last use forgets it.
  void leave(const std::string& key, const std::shared_ptr<HistoryQueue>& q);

  const std::string git_;
  std::mutex queuesMu_;  // guards queues_ and every queue's users
  std::map<std::string, std::shared_ptr<HistoryQueue>> queues_;
  std::mutex hashesMu_;  // guards hashes_
  std::map<std::string, std::shared_ptr<Hashes>> hashes_;
  std::mutex treesMu_;  // guards trees_ and treeOrder_
  std::map<std::string, Tree> trees_;
  std::deque<std::string> treeOrder_;
};

}  // namespace fw::history
