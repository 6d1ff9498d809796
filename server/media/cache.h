// The derived-media cache of a base folder (a project, or the Saved library): the rule for media
// paths, the source key that names every file derived from one state of one source file, and the
// reading or making of one cache file, once for all who ask at the same time.
//
//   auto src = media::source(root, "assets/a.mp4");           // 400 refused, 404 missing
//   auto jpg = cache.cached(root, "posters", src->Key + ".jpg", [&] { return makePoster(src->Abs); });
//   // a second call reads .film/cache/posters/<key>.jpg and runs nothing
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fw::media {

// The base folder's ".film/cache".
std::filesystem::path CacheDir(const std::filesystem::path& base);

// Whether a path of the base folder (`joined`, not resolved) that leads out of it through a link may
// be read all the same; null: none may. Called on the asking task.
using LinkRule = std::function<bool(const std::filesystem::path& base, const std::filesystem::path& joined)>;
// The links the film origin serves: under the base folder's assets/, into a place the data folder
// `data` allows (links.json), so the pool shows what the preview plays.
LinkRule AllowedLinks(const std::filesystem::path& data);

// The absolute path of the media file `rel` inside `base`, or media error 400: "which file?" for an
// empty path or one holding a NUL, else `rel` + " is not a path inside the project" when it leaves
// the folder (also through a link `links` does not allow), names the folder itself, enters ".film"
// however spelled, or holds a colon, a drive or a leading separator. "\" counts as a separator as
// "/" does.
Result<std::filesystem::path> Readable(const std::filesystem::path& base, std::string_view rel,
                                       const LinkRule& links = nullptr);

struct Source {
  std::filesystem::path Abs;
  std::string Key;  // 20 lowercase hex digits
};

// One piece of work run once for all callers asking for the same key while it runs. The work runs
// on the first caller's task; the others wait for it. A work that throws leaves its waiters the
// failure `key` + ": the work stopped" and passes the exception on to its own caller.
template <class T>
class Flights {
 public:
  Result<T> Do(const std::string& key, const std::function<Result<T>()>& work);

 private:
  struct Flight {
    std::mutex mu;  // guards done and res
    std::condition_variable cv;
    bool done = false;
    Result<T> res;
  };
  std::mutex mu_;  // guards m_, held only to look up, add and remove flights
  std::map<std::string, std::shared_ptr<Flight>> m_;
};

// The cache of derived files. Makes of the same file by concurrent callers run once.
class Cache {
 public:
  using Make = std::function<Result<std::string>()>;
  // The bytes of <cache>/<kind>/<name>: read when the file is there, else made, written atomically
  // (the kind folder made 0755) and given back. A failed make writes nothing and is the answer, as
  // is a failure to read, to make the folder or to write.
  Result<std::string> cached(const std::filesystem::path& base, std::string_view kind, std::string_view name,
                             const Make& make);

 private:
  Flights<std::string> files_;
};

template <class T>
Result<T> Flights<T>::Do(const std::string& key, const std::function<Result<T>()>& work) {
  std::shared_ptr<Flight> f;
  bool mine = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = m_.find(key);
    if (it != m_.end()) {
      f = it->second;
    } else {
      f = std::make_shared<Flight>();
      f->res = Fail(key + ": the work stopped");
      m_.emplace(key, f);
      mine = true;
    }
  }
  if (!mine) {
    std::unique_lock<std::mutex> fl(f->mu);
    f->cv.wait(fl, [&] { return f->done; });
    return f->res;
  }
  // The key is freed and the waiters woken on every way out of the work, a throw included.
  struct Land {
    Flights* self;
    const std::string& key;
    Flight* f;
    ~Land() {
      {
        std::lock_guard<std::mutex> l(self->mu_);
        self->m_.erase(key);
      }
      std::lock_guard<std::mutex> fl(f->mu);
      f->done = true;
      f->cv.notify_all();
    }
  } land{this, key, f.get()};
  Result<T> r = work();
  std::lock_guard<std::mutex> fl(f->mu);
  f->res = r;
  return r;
}

}  // namespace fw::media
