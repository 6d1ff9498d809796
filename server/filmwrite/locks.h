// The project key, one canonical name for a project folder however it is spelled, and the locks
// keyed by it that serialise writes of one project within the process that owns them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace fw::filmwrite {

// Absolute, cleaned, links resolved; when resolving fails (the folder does not exist yet) the
// absolute cleaned form.
std::string rootKey(const std::filesystem::path& path);

// Releases a held lock when called (once) or when it goes out of scope.
class Release {
 public:
  Release() = default;
  explicit Release(std::function<void()> f) : f_(std::move(f)) {}
  Release(Release&& o) noexcept : f_(std::move(o.f_)) { o.f_ = nullptr; }
  Release& operator=(Release&& o) noexcept {
    if (this != &o) {
      (*this)();
      f_ = std::move(o.f_);
      o.f_ = nullptr;
    }
    return *this;
  }
  ~Release() { (*this)(); }
  void operator()() {
    if (f_) {
      auto f = std::move(f_);
      f_ = nullptr;
      f();
    }
  }

 private:
  std::function<void()> f_;
};

// The write locks of one running studio or MCP server, one a key, made on first use and kept for
// the object's life. Every writer of a project in the process must go through the same object; other
// processes are kept apart by the folder locks of the writes themselves. Safe from any thread.
class Locks {
 public:
  Locks() = default;
  Locks(const Locks&) = delete;
  Locks& operator=(const Locks&) = delete;

  // Waits until it holds the lock of `key`.
  [[nodiscard]] Release Queue(const std::string& key);
  // The film lock of a project.
  [[nodiscard]] Release Film(const std::filesystem::path& root);
  // The file lock of a project (page and caption files); independent of the film lock.
  [[nodiscard]] Release Files(const std::filesystem::path& root);

 private:
  std::mutex mu_;  // guards locks_ (not the locks themselves, which are held past it)
  std::map<std::string, std::unique_ptr<std::mutex>> locks_;
};

}  // namespace fw::filmwrite
