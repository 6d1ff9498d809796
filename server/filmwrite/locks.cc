/*
 * Keeps one mutex a key, made on first use; mu_ is dropped before the wait, so a busy project does
 * not hold up the others.
 */
#include "filmwrite/locks.h"

#include "base/files.h"

namespace fw::filmwrite {
namespace fs = std::filesystem;

std::string rootKey(const fs::path& path) { return RootKey(path); }

Release Locks::Queue(const std::string& key) {
  std::mutex* m;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto& slot = locks_[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  m->lock();
  return Release([m] { m->unlock(); });
}

Release Locks::Film(const fs::path& root) { return Queue(rootKey(root)); }

// No path holds a NUL, so this key never equals a film key.
Release Locks::Files(const fs::path& root) { return Queue(std::string("files") + '\0' + rootKey(root)); }

}  // namespace fw::filmwrite
