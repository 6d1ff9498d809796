#include "studio/locks.h"

#include <map>
#include <memory>
#include <mutex>

namespace fw::studio {
namespace fs = std::filesystem;

std::string rootKey(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  fs::path clean = (ec ? path : abs).lexically_normal();
  std::string s = clean.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  fs::path real = fs::canonical(s, ec);
  if (ec) return s;
  return real.string();
}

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
  m->lock();
  return Release([m] { m->unlock(); });
}

Release serial(const fs::path& root) { return lockQueue(rootKey(root)); }

Release serialFiles(const fs::path& root) { return lockQueue(std::string("files") + '\0' + rootKey(root)); }

}  // namespace fw::studio
