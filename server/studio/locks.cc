/*
 * Hands out one mutex per key from a process-wide table. Entries are never removed, so a mutex
 * pointer stays valid after the table's own lock is released.
 */
#include "studio/locks.h"

#include <map>
#include <memory>
#include <mutex>

#include "base/files.h"

namespace fw::studio {
namespace fs = std::filesystem;

std::string rootKey(const fs::path& path) { return RootKey(path); }

Release lockQueue(const std::string& key) {
  static std::mutex registry;
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::mutex* m;
  {
    std::lock_guard<std::mutex> l(registry);
    auto& slot = (*locks)[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  // Taken after registry is released, or one busy key would hold up all others.
  m->lock();
  return Release([m] { m->unlock(); });
}

Release serial(const fs::path& root) { return lockQueue(rootKey(root)); }

// A path holds no NUL, so these keys never meet those of serial.
Release serialFiles(const fs::path& root) { return lockQueue(std::string("files") + '\0' + rootKey(root)); }

}  // namespace fw::studio
