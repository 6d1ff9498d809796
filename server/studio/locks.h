// The project key, one canonical name for a project folder however it is spelled, and the
// process-wide locks keyed by it that serialise writes of one project.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace fw::studio {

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

// Waits until it holds the lock of `key`.
[[nodiscard]] Release lockQueue(const std::string& key);
// The film lock of a project.
[[nodiscard]] Release serial(const std::filesystem::path& root);
// The file lock of a project (page and caption files); independent of the film lock.
[[nodiscard]] Release serialFiles(const std::filesystem::path& root);

}  // namespace fw::studio
