/*
 * Three in-memory maps, each under its own mutex, let history calls share hash tables, version
 * trees and project locks. Entries appear on first use; trees go oldest first, while hash tables
 * stay.
 */
#include "history/stores.h"

#include "history/internal.h"

namespace fw::history {

std::shared_ptr<Hashes> Stores::HashesOf(const std::filesystem::path& root, std::string_view algo) {
  std::string key = root.string() + '\0' + std::string(algo);
  std::lock_guard lock(hashesMu_);
  auto& slot = hashes_[key];
  // Loading under the lock means two first callers end up with one table instead of one each.
  if (!slot) slot = loadHashes(root, algo);
  return slot;
}

std::optional<Tree> Stores::CachedTree(const std::string& key) {
  std::lock_guard lock(treesMu_);
  if (auto it = trees_.find(key); it != trees_.end()) return it->second;
  return std::nullopt;
}

void Stores::KeepTree(const std::string& key, const Tree& tree) {
  std::lock_guard lock(treesMu_);
  if (trees_.emplace(key, tree).second) {
    treeOrder_.push_back(key);
    if (treeOrder_.size() > 200) {
      trees_.erase(treeOrder_.front());
      treeOrder_.pop_front();
    }
  }
}

std::shared_ptr<HistoryQueue> Stores::enter(const std::string& key) {
  std::lock_guard lock(queuesMu_);
  auto& slot = queues_[key];
  if (!slot) slot = std::make_shared<HistoryQueue>();
  slot->users++;
  return slot;
}

void Stores::leave(const std::string& key, const std::shared_ptr<HistoryQueue>& q) {
  std::lock_guard lock(queuesMu_);
  // Callers are counted before they wait for mu, so at zero nobody can still be waiting on this
  // lock.
  if (--q->users == 0) queues_.erase(key);
}

}  // namespace fw::history
