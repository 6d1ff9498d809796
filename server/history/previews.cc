/*
 * Makes temporary folders holding old versions and shares each among the requests for it. Get
 * looks a key up under mu_; the first caller copies the version in its own thread, while later
 * ones wait on the entry, which ends up with either a folder or an error. Entries leave the map
 * when newer keys push them out, when Invalidate or Close takes them, or when their copy fails.
 * Detached removal threads still use this object's members, so the destructor runs Close, which
 * waits for them.
 */
#include "history/previews.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/leftovers.h"
#include "history/errors.h"
#include "history/restore.h"
#include "history/store_internal.h"
#include "history/tables.h"
#include "history/tables_internal.h"

namespace fw::history {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t kKept = 3;

// A copy's folder in the system's temporary folder carries the id of the studio that made it, so
// that the copies of one killed are found again: "frindlewick-history-preview-<pid>-XXXXXX".
const char kCopyPrefix[] = "frindlewick-history-preview-";
// The group captures the process id, and the tail is the six characters mkdtemp puts in place of
// XXXXXX. A name ending in "-notacopy" has eight there and does not match.
const std::regex& leftover() {
  static const std::regex r(R"(^frindlewick-history-preview-(\d+)-[A-Za-z0-9]{6}$)");
  return r;
}
// The copies of older builds, named without the studio's id: any one a day old is no longer in use.
const std::regex& oldLeftover() {
  static const std::regex r(R"(^frindlewick-history-preview-[A-Za-z0-9]{6}$)");
  return r;
}
constexpr std::chrono::hours kOldCopyAge{24};
}  // namespace

// One version's copy, held by shared_ptr so that waiters and removal threads can use it after it
// left the map. prepare fills prepared or err before finish sets done, and readers look at them
// only after wait.
struct Previews::Entry {
  std::mutex mu;  // guards done, prepared and err
  std::condition_variable cv;
  bool done = false;
  Prepared prepared;
  std::optional<fw::Error> err;

  void wait() {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return done; });
  }
  void finish() {
    {
      std::lock_guard<std::mutex> l(mu);
      done = true;
    }
    cv.notify_all();
  }
};

Previews::Previews(Stores& stores, Copier copy) : copy_(std::move(copy)) {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  SweepLeftovers(temp, leftover());
  SweepStale(temp, oldLeftover(), kOldCopyAge);
  if (!copy_)
    copy_ = [&stores](const fs::path& root, std::string_view commit, const fs::path& dest) {
      return CopyVersion(stores, root, commit, dest, nullptr);
    };
}

Previews::~Previews() { Close(); }

void Previews::forgetLocked(const std::string& key) {
  copies_.erase(key);
  order_.remove(key);
}

// Waits first, so a folder is not removed while it is being filled. A failed entry has no folder
// left, since prepare removed it.
void Previews::waitAndRemove(const std::shared_ptr<Entry>& e) {
  e->wait();
  if (!e->err && !e->prepared.Path.empty()) {
    std::error_code ec;
    fs::remove_all(e->prepared.Path, ec);
  }
}

// A pushed-out copy still being prepared is removed by a task of its own once it is ready, so the
// request that pushed it out never waits for it.
void Previews::removeWhenSettled(std::shared_ptr<Entry> e) {
  // Signals while mu_ is held: Close may return as soon as the count is zero and the object may
  // then be destroyed, so removed_ must not be touched after the unlock.
  auto counted = [this] {
    std::lock_guard<std::mutex> l(mu_);
    --removing_;
    removed_.notify_all();
  };
  bool settled;
  {
    std::lock_guard<std::mutex> l(e->mu);
    settled = e->done;
  }
  if (settled) {
    waitAndRemove(e);
    counted();
    return;
  }
  std::thread([e, counted] {
    waitAndRemove(e);
    counted();
  }).detach();
}

Result<Prepared> Previews::Get(const fs::path& root, std::string_view commit) {
  std::shared_ptr<Entry> entry;
  bool mine = false;
  std::vector<std::shared_ptr<Entry>> pushed;
  // A path cannot hold a zero byte, so Invalidate can split the key at the first one.
  std::string key = root.string() + std::string(1, '\0') + std::string(commit);
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return Fail(HistoryError(503, "", "version previews are closed"));
    if (!callerCommitId(commit)) return Fail(HistoryError(400, "none", "which version?"));
    if (auto at = copies_.find(key); at != copies_.end()) {
      entry = at->second;
      order_.remove(key);
      order_.push_back(key);
    } else {
      entry = std::make_shared<Entry>();
      mine = true;
      copies_[key] = entry;
      order_.push_back(key);
      // The new key is at the back, so a fourth key pushes out the oldest and not itself.
      // removing_ rises under this same lock, so a Close that gets in before the removal starts
      // still waits for it.
      while (order_.size() > kKept) {
        pushed.push_back(copies_[order_.front()]);
        forgetLocked(order_.front());
        ++removing_;
      }
    }
  }
  for (auto& e : pushed) removeWhenSettled(e);
  if (mine) prepare(key, entry, root, commit);
  entry->wait();
  if (entry->err) return Fail(*entry->err);
  return entry->prepared;
}

void Previews::prepare(const std::string& key, const std::shared_ptr<Entry>& e, const fs::path& root,
                       std::string_view commit) {
  std::string tmpl =
      (fs::temp_directory_path() / (kCopyPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
  const char* made = ::mkdtemp(tmpl.data());
  Result<std::vector<std::string>> missing =
      made ? copy_(root, commit, fs::path(made))
           : Result<std::vector<std::string>>(Fail("mkdir " + tmpl + ": " + std::strerror(errno)));
  if (missing) {
    e->prepared = Prepared{fs::path(made), std::move(*missing)};
  } else {
    if (made) {
      std::error_code ec;
      fs::remove_all(made, ec);
    }
    e->err = missing.error();
    std::lock_guard<std::mutex> l(mu_);
    // The entry may have been dropped during the copy and another request may have put a new one
    // under the same key, so only this entry is forgotten.
    if (auto at = copies_.find(key); at != copies_.end() && at->second == e) forgetLocked(key);
  }
  e->finish();
}

void Previews::Invalidate(const fs::path& root, const std::vector<std::string>& commits) {
  std::vector<std::shared_ptr<Entry>> gone;
  {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<std::string> keys(order_.begin(), order_.end());
    for (const std::string& key : keys) {
      std::size_t nul = key.find('\0');
      std::string folder = key.substr(0, nul), commit = key.substr(nul + 1);
      if (folder != root.string()) continue;
      // The key may hold an abbreviation, so it is matched as a prefix of the given ids: key
      // 1a2b3c4 matches a full id that starts with it, but a full key does not match a given
      // abbreviation.
      if (std::none_of(commits.begin(), commits.end(),
                       [&](const std::string& c) { return c.starts_with(commit); }))
        continue;
      gone.push_back(copies_[key]);
      forgetLocked(key);
    }
  }
  for (auto& e : gone) waitAndRemove(e);
}

void Previews::Close() {
  std::vector<std::shared_ptr<Entry>> all;
  {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
    for (const auto& key : order_) all.push_back(copies_[key]);
    copies_.clear();
    order_.clear();
  }
  for (auto& e : all) waitAndRemove(e);
  std::unique_lock<std::mutex> l(mu_);
  removed_.wait(l, [&] { return removing_ == 0; });
}

}  // namespace fw::history
