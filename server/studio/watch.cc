/*
 * Watches one project folder and tells its subscriber when the film changes or goes missing, when
 * other files change and when the folder is gone. One thread, loop, reads inotify events, or
 * compares scans once watching is not possible, and hands the paths to changed. A second,
 * timerTask, lets changes gather and runs flush, which settles film and files through the write
 * pipeline and sends the events. The two meet in flags guarded by mu_; the watch maps and the
 * snapshot belong to the loop thread alone.
 */
#include "studio/watch.h"

#include <dirent.h>
#include <poll.h>
#include <re2/re2.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/files.h"
#include "filmwrite/filmwrite.h"
#include "filmwrite/locks.h"
#include "library/library.h"
#include "project/project.h"
#include "project/temps.h"
#include "studio/internal.h"

namespace fw::studio {
using library::missingReason;
using routehost::Event;
namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Counted from the first change of a batch: after this long, further changes no longer push the
// flush back.
constexpr milliseconds kBatch{1000};
constexpr milliseconds kPresence{1000};
// How long a missing folder or film is given to come back before it is believed.
constexpr milliseconds kRecheck{400};
// Bounds the rounds settle waits for a film that keeps changing or ends inside a tag.
constexpr int kStableTries = 20;

// IN_ONLYDIR and IN_DONT_FOLLOW make adding a watch fail on a plain file or a symbolic link, so a
// directory swapped for either is not watched by mistake.
constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// Writes a time in its shortest form: 2000 gives "2s", 400 gives "400ms" and 1050 gives "1.05s".
std::string duration(milliseconds d) {
  long long ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  if (ms < 1000) return std::to_string(ms) + "ms";
  // Adding 1000 keeps the leading zeros: a rest of 50 becomes "1050", then "050". The zeros
  // trimmed next stop before the point, as whole seconds have returned already.
  std::string s = std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
  while (s.back() == '0') s.pop_back();
  return s + "s";
}

std::int64_t nanos(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Sorted, because readdir gives no fixed order. A directory that cannot be opened sets ok to
// false, which tells it apart from an empty one.
std::vector<std::string> names(const std::string& dir, bool* ok) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  *ok = d != nullptr;
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The project path that a film.html link leads to, when it is a link to a file inside the project;
// "" otherwise. `root` is resolved already.
std::string filmLinkRel(const std::string& root) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(fs::path(root) / "film.html", ec))) return "";
  auto real = project::FilmTarget(root);
  if (!real) return "";
  // A purely textual step, which is why root must be resolved: /p and /p/cuts/a.html give
  // cuts/a.html.
  return real->lexically_relative(root).generic_string();
}

}  // namespace

// Tells which paths are never reported. Dot names, node_modules, dist and build count only at the
// top, so build/x is ignored and src/build/x is not. Temporaries count at any depth:
// a/film.html.0a1b2c3d.tmp is ignored, a/b.tmp is not by that pattern.
bool ignoredRel(std::string_view rel) {
  static const RE2 top(R"(^(\.[^/\\]+|node_modules|dist|build)([/\\]|$))");
  static const RE2 temp(R"((^|[/\\])[^/\\]+\.[0-9a-f-]{8,}\.tmp$)");
  re2::StringPiece s(rel.data(), rel.size());
  if (RE2::PartialMatch(s, top) || RE2::PartialMatch(s, temp)) return true;
  // Uploads and bring-ins land by a rename from a temporary of their own, which is no file of the
  // project until then.
  auto cut = rel.find_last_of("/\\");
  return project::IsImportTemp(cut == std::string_view::npos ? rel : rel.substr(cut + 1));
}

// Starts both tasks and returns a handle; letting go of its last copy closes the folder. Without a
// pipeline from the caller the folder makes its own.
std::shared_ptr<Folder> Folder::watchFolder(const std::string& root, Send send, problems::Log log,
                                            std::shared_ptr<filmwrite::Pipeline> writes, WatchTiming timing) {
  std::shared_ptr<Folder> f(new Folder());
  f->timing_ = timing;
  f->root_ = filmwrite::rootKey(root);
  f->send_ = std::move(send);
  f->log_ = std::move(log);
  f->writes_ = writes ? std::move(writes) : std::make_shared<filmwrite::Pipeline>();
  // Changes from here on are the subscriber's news, also those made before the watcher's thread has
  // its watches in place: the first walk reports what changed since. The margin covers the file
  // system's coarse clock; a file touched just before is at worst reported once more.
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  f->since_ = nanos(ts) - 50'000'000;
  // The film as it stands is the baseline, so only a revision that differs from it is told as a
  // film event.
  if (auto film = filmwrite::ReadProjectFilm(f->root_)) {
    f->lastRev_ = film->Rev;
    f->lastText_ = film->Text;
  }
  // A failure leaves fs_ at -1, and begin then falls back to polling.
  f->fs_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  f->wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Each task holds the folder until it has ended, so nothing it touches is freed under it.
  f->task_ = std::thread([self = f] {
    self->loop();
    self->exited_++;
  });
  f->timer_ = std::thread([self = f] {
    self->timerTask();
    self->exited_++;
  });
  // The tasks own the folder too, so its own count cannot reach zero while they run. This handle
  // therefore has a separate count, whose end calls close; the tasks then finish and drop the last
  // references.
  return std::shared_ptr<Folder>(f.get(), [f](Folder*) mutable {
    f->close();
    f.reset();
  });
}

// The last reference may be dropped by a task as it ends, so this can run on one of the two
// threads. wake_ is closed after join because the loop still polls it until then.
Folder::~Folder() {
  close();
  join();
  if (wake_ >= 0) ::close(wake_);
}

void Folder::join() {
  for (std::thread* t : {&task_, &timer_}) {
    if (!t->joinable()) continue;
    // A task cannot wait for itself; it holds the folder until it ends, so letting it go is safe.
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();
    } else {
      t->join();
    }
  }
}

bool Folder::gone() {
  std::lock_guard<std::mutex> l(mu_);
  return gone_;
}

// Waits for the first walk to finish. It also returns true when the folder closes, and false only
// when the limit passes first.
bool Folder::walked(milliseconds limit) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, limit, [this] { return walked_ || closed_.load(); });
}

std::string Folder::abs(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

// Only asks the tasks to stop and does not wait for them; a second call does nothing.
void Folder::close() {
  if (closed_.exchange(true)) return;
  {
    // closed_ is set before the lock is taken, so a task that has just checked it under mu_ is
    // either already waiting and gets this notify, or sees the new value.
    std::lock_guard<std::mutex> l(mu_);
    pending_ = false;
    cv_.notify_all();
  }
  // The loop sleeps in poll, not on cv_, so it needs a wake-up of its own.
  if (wake_ >= 0) {
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
}

void Folder::closeWatcher() {
  if (fs_ >= 0) ::close(fs_);
  fs_ = -1;
  wds_.clear();
  dirWd_.clear();
}

// Records a revision the subscriber already has and says whether it was new. flush compares
// against the same lastRev_, so it sends no second event for it.
bool Folder::note(const std::string& rev) {
  std::lock_guard<std::mutex> l(mu_);
  if (rev == lastRev_) return false;
  lastRev_ = rev;
  return true;
}

void Folder::missingSeen() {
  // Only the revision is forgotten: the watcher's own finding still tells every page the film went.
  std::lock_guard<std::mutex> l(mu_);
  // With no revision on record, the next readable film counts as new even if its text is the one
  // from before.
  lastRev_.clear();
}

// flush calls this with mu_ released, so a subscriber may call back into note or gone without a
// deadlock.
void Folder::sendIfOpen(const Event& e) {
  if (!closed_.load() && send_) send_(e);
}

// Returns false when the folder closed during the wait, which callers take as the sign to stop.
bool Folder::sleep(milliseconds d) {
  std::unique_lock<std::mutex> l(mu_);
  return !cv_.wait_for(l, d, [this] { return closed_.load(); });
}

void Folder::loop() {
  begin();
  {
    std::lock_guard<std::mutex> l(mu_);
    walked_ = true;
    cv_.notify_all();
  }
  auto now = steady::now();
  auto nextPresence = now + kPresence;
  auto nextPoll = polling_ ? now + every : steady::time_point::max();
  bool reading = fs_ >= 0 && !polling_;
  while (!closed_) {
    // flush sets gone_ on the timer thread, but the inotify descriptor and its maps belong to this
    // one, so the watch is dropped here.
    if (reading && gone()) {
      // A gone project reports nothing more: its watch is dropped.
      closeWatcher();
      reading = false;
    }
    now = steady::now();
    auto next = std::min(nextPresence, nextPoll);
    // The cast drops fractions, so one is added: with 0.4 ms left the timeout is 1, not a 0 that
    // would spin until the time came.
    int timeout =
        next <= now ? 0 : static_cast<int>(std::chrono::duration_cast<milliseconds>(next - now).count() + 1);
    // poll skips a negative descriptor, so the same array serves when inotify is not in use.
    struct pollfd fds[2] = {{wake_, POLLIN, 0}, {reading ? fs_ : -1, POLLIN, 0}};
    ::poll(fds, 2, timeout);
    if (closed_) break;
    now = steady::now();
    if (now >= nextPresence) {
      presence();
      nextPresence = steady::now() + kPresence;
    }
    if (polling_ && now >= nextPoll) {
      poll();
      nextPoll = steady::now() + every;
    }
    if (reading && (fds[1].revents & POLLIN)) {
      std::vector<FsEvent> evs;
      int errs = 0;
      readEvents(&evs, &errs);
      // Events were lost or could not be read, so no list of paths can be relied on and everything
      // counts as changed.
      if (errs) changed(nullptr);
      for (const auto& ev : evs) {
        onEvent(ev.path, ev.ops);
        // Handling an event can use up the budget. The scan becomes the baseline for later polls,
        // and the events left in this batch are dropped, which the unknown change reported below
        // makes up for.
        if (over_ && !polling_) {
          toPolling();
          snap_ = scan().value_or(Snapshot{});
          nextPoll = steady::now() + every;
          changed(nullptr);
          reading = false;
          break;
        }
      }
    }
  }
  closeWatcher();
}

// Reads until the kernel has nothing left and turns each record into a path and op bits. Failures
// are only counted; callers answer them with changed(nullptr).
void Folder::readEvents(std::vector<FsEvent>* out, int* errs) {
  if (fs_ < 0) return;
  alignas(struct inotify_event) char buf[65536];
  for (;;) {
    ssize_t n = ::read(fs_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) (*errs)++;
      return;
    }
    if (n == 0) return;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<struct inotify_event*>(p);
      // Records vary in length: the name follows the header and len includes its padding.
      p += sizeof(struct inotify_event) + ev->len;
      // The kernel's queue was full and events were discarded.
      if (ev->mask & IN_Q_OVERFLOW) {
        (*errs)++;
        continue;
      }
      // Events may still be queued for a watch that dropTree has removed; they have no path any
      // more.
      auto it = wds_.find(ev->wd);
      if (it == wds_.end()) continue;
      if (ev->mask & IN_IGNORED) {
        dirWd_.erase(it->second);
        wds_.erase(it);
        continue;
      }
      // A file moved into place counts as created and one moved away as renamed, so a save that
      // renames a temporary over film.html arrives as a create of film.html.
      unsigned ops = 0;
      if (ev->mask & (IN_CREATE | IN_MOVED_TO)) ops |= opCreate;
      if (ev->mask & IN_MODIFY) ops |= opWrite;
      if (ev->mask & (IN_DELETE | IN_DELETE_SELF)) ops |= opRemove;
      if (ev->mask & (IN_MOVED_FROM | IN_MOVE_SELF)) ops |= opRename;
      if (ev->mask & IN_ATTRIB) ops |= opChmod;
      if (!ops) continue;
      bool self = ev->len == 0 || ev->name[0] == 0;
      // A directory's own removal is reported by its parent's watch; only the root has none.
      if (self && !it->second.empty()) continue;
      std::string path = self ? abs(it->second) : abs(it->second) + "/" + ev->name;
      out->push_back({std::move(path), ops});
    }
  }
}

void Folder::begin() {
  // A project being opened: what a crash left of writes, uploads and bring-ins under way goes first.
  filmwrite::SweepWriteTemps(root_);
  project::SweepImportTemps(root_);
  // Watches go in first and the scan follows, so a change in between is caught by one or the
  // other. seen holds what the walk met, and comparing it with the scan finds files that came or
  // went meanwhile.
  const std::int64_t t = since_;
  Snapshot seen;
  if (fs_ >= 0) {
    pumping([&] { addTree("", nullptr, &seen); });
  } else {
    over_ = true;
  }
  auto snap = scan();
  if (over_) {
    toPolling();
    if (snap) snap_ = *snap;
  }
  if (!snap) return;
  std::vector<std::string> list;
  for (const auto& [p, e] : *snap) {
    if (e.dir) continue;
    // A file moved in between walk and scan may carry an old time, so being absent from seen is
    // enough. After an overflow seen is incomplete and only the time counts.
    if (e.mod > t || (!over_ && !seen.count(p))) list.push_back(p);
  }
  for (const auto& [p, e] : seen)
    if (!e.dir && !snap->count(p)) list.push_back(p);
  if (!list.empty()) changed(&list);
}

bool Folder::watchDir(const std::string& rel) {
  if (fs_ < 0) {
    errno = EBADF;
    return false;
  }
  int wd = ::inotify_add_watch(fs_, abs(rel).c_str(), kMask);
  if (wd < 0) return false;
  wds_[wd] = rel;
  dirWd_[rel] = wd;
  return true;
}

// Watches rel and everything below it, adding the names found to list and their details to seen
// where given. Directories and files share one budget; going past it sets over_, which callers
// turn into polling.
void Folder::addTree(const std::string& rel, std::vector<std::string>* list, Snapshot* seen) {
  if (over_ || closed_ || dirs_.count(rel)) return;
  if (!rel.empty() && ignoredRel(rel)) return;
  if (dirs_.size() + wfiles_.size() >= budget) {
    over_ = true;
    return;
  }
  if (!watchDir(rel)) {
    // A directory that vanished meanwhile is no trouble. One that still exists but cannot be
    // watched, for instance at the system's watch limit, means the tree cannot be covered.
    struct stat st;
    bool vanished = ::lstat(abs(rel).c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
    if (vanished || closed_) return;
    over_ = true;
    return;
  }
  dirs_.insert(rel);
  bool ok;
  // Listed only after the watch is in place: an entry made in between shows up here, as an event,
  // or as both, but is not missed.
  auto entries = names(abs(rel), &ok);
  if (!ok) return;
  for (const auto& name : entries) {
    std::string child = rel.empty() ? name : rel + "/" + name;
    if (ignoredRel(child)) continue;
    if (list) list->push_back(child);
    struct stat st;
    bool known = ::lstat(abs(child).c_str(), &st) == 0;
    if (known && seen) (*seen)[child] = Entry{st.st_size, nanos(st.st_mtim), S_ISDIR(st.st_mode)};
    // lstat does not follow links, so a link to a directory is kept as a file and cannot lead the
    // walk in a circle.
    if (known && S_ISDIR(st.st_mode)) {
      addTree(child, list, seen);
    } else {
      wfiles_.insert(child);
      if (dirs_.size() + wfiles_.size() > budget) over_ = true;
    }
    if (over_) return;
  }
}

void Folder::pumping(const std::function<void()>& action) {
  // The kernel keeps the events that arrive while the action runs; they are handled right after,
  // in the order they came.
  if (fs_ < 0 || polling_) {
    action();
    return;
  }
  action();
  std::vector<FsEvent> held;
  int errs = 0;
  readEvents(&held, &errs);
  if (errs) changed(nullptr);
  // A held event that creates a directory comes back here through onEvent, with a list of its own.
  for (const auto& ev : held) onEvent(ev.path, ev.ops);
}

void Folder::onEvent(const std::string& absPath, unsigned ops) {
  std::string rel = fs::path(absPath).lexically_relative(root_).generic_string();
  if (rel.empty() || rel == ".." || rel.starts_with("../")) return;
  // The root itself. Its removal or renaming says nothing about single paths, so all is marked
  // changed and flush finds out whether the folder is gone.
  if (rel == ".") {
    if (ops & (opRemove | opRename)) changed(nullptr);
    return;
  }
  if (ignoredRel(rel)) return;
  // Handled before the lstat below, since the path is usually no longer there to look at.
  if (ops & (opRemove | opRename)) {
    dropTree(rel);
    std::vector<std::string> one{rel};
    changed(&one);
    return;
  }
  struct stat st;
  if (::lstat(absPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // Files may land in a new directory before its watch exists, so the walk collects them. Other
    // events on a directory are passed over; its entries report themselves.
    if (ops & opCreate) {
      std::vector<std::string> list;
      pumping([&] { addTree(rel, &list, nullptr); });
      if (!list.empty()) changed(&list);
    }
    return;
  }
  // A change of attributes alone leaves the content as it was.
  if (ops == opChmod) return;
  if (ops & opCreate) {
    wfiles_.insert(rel);
    if (dirs_.size() + wfiles_.size() > budget) over_ = true;
  }
  std::vector<std::string> one{rel};
  changed(&one);
}

void Folder::dropTree(const std::string& rel) {
  wfiles_.erase(rel);
  if (!dirs_.count(rel)) return;
  std::string prefix = rel + "/";
  // The ordered set keeps everything under "a/" in one run, and the slash keeps a neighbour such
  // as "ab" out of it.
  for (auto it = wfiles_.lower_bound(prefix); it != wfiles_.end() && it->starts_with(prefix);)
    it = wfiles_.erase(it);
  for (auto it = dirs_.begin(); it != dirs_.end();) {
    if (*it == rel || it->starts_with(prefix)) {
      // A directory moved elsewhere would keep its kernel watch and report under the old path, so
      // the watch is removed along with both map entries.
      auto wd = dirWd_.find(*it);
      if (wd != dirWd_.end()) {
        if (fs_ >= 0) ::inotify_rm_watch(fs_, wd->second);
        wds_.erase(wd->second);
        dirWd_.erase(wd);
      }
      it = dirs_.erase(it);
    } else {
      ++it;
    }
  }
}

// Records changes for the next flush; null means anything may have changed. film.html raises film_
// alone, while the file it links to raises both flags and is listed as well.
void Folder::changed(const std::vector<std::string>* paths) {
  // A film.html that links to a file of the project changes when that file does.
  std::string linked = paths ? filmLinkRel(root_) : std::string();
  std::lock_guard<std::mutex> l(mu_);
  if (closed_ || gone_) return;
  if (paths) {
    for (const auto& p : *paths) {
      if (p == "film.html") {
        film_ = true;
        continue;
      }
      if (p == linked) film_ = true;
      files_ = true;
      // Once everything is in doubt, single paths add nothing until flush clears the flag.
      if (!unknown_) paths_.insert(p);
    }
  } else {
    film_ = files_ = unknown_ = true;
    paths_.clear();
  }
  scheduleLocked();
}

// Needs mu_ held. Each change moves the flush to Gather from now, but not without end: with a
// Gather of 200 ms and a change every 100 ms, the one at 900 sets 1100, the one at 1000 moves
// nothing, and the flush runs at 1100.
void Folder::scheduleLocked() {
  // During a flush nothing is scheduled; its finish looks at the flags and schedules what came in.
  if (checking_ || closed_ || gone_) return;
  auto now = steady::now();
  if (!pending_) {
    first_ = now;
    due_ = now + timing_.Gather;
    pending_ = true;
    cv_.notify_all();
    return;
  }
  if (now - first_ >= kBatch) return;
  due_ = now + timing_.Gather;
  cv_.notify_all();
}

void Folder::presence() {
  std::string why = missingReason(root_);
  std::lock_guard<std::mutex> l(mu_);
  if (closed_ || gone_) return;
  // Only a difference from what was last told schedules a flush, so a film that stays missing does
  // not cause one every second.
  if (why == "folder" || (why == "film") != filmMissing_) scheduleLocked();
}

// Lists the whole tree by path, or gives nullopt when the root is not a readable directory or the
// folder closes midway.
std::optional<Folder::Snapshot> Folder::scan() {
  struct stat st;
  if (::stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  Snapshot out;
  bool ok;
  // Depth first in name order: each directory's entries are taken before the next directory's.
  std::function<bool(const std::string&)> walk = [&](const std::string& rel) -> bool {
    auto entries = names(abs(rel), &ok);
    // An unreadable subdirectory counts as empty; an unreadable root fails the scan.
    if (!ok) return !rel.empty();
    for (const auto& name : entries) {
      if (closed_) return false;
      std::string child = rel.empty() ? name : rel + "/" + name;
      if (ignoredRel(child)) continue;
      struct stat cs;
      if (::lstat(abs(child).c_str(), &cs) != 0) continue;
      out[child] = Entry{cs.st_size, nanos(cs.st_mtim), S_ISDIR(cs.st_mode)};
      if (S_ISDIR(cs.st_mode) && !walk(child)) return false;
    }
    return true;
  };
  if (!walk("") || closed_) return std::nullopt;
  return out;
}

void Folder::poll() {
  auto s = scan();
  // A failed scan keeps the old snapshot, so a vanished root is not told as a deletion of every
  // file; presence looks after that case.
  if (!s || closed_) return;
  std::vector<std::string> list;
  for (const auto& [p, e] : *s) {
    if (e.dir) continue;
    auto it = snap_.find(p);
    // A path that was a directory and is now a file counts as changed whatever its size and time.
    if (it == snap_.end() || it->second.size != e.size || it->second.mod != e.mod || it->second.dir)
      list.push_back(p);
  }
  for (const auto& [p, e] : snap_)
    if (!e.dir && !s->count(p)) list.push_back(p);
  snap_ = std::move(*s);
  if (!list.empty()) changed(&list);
}

void Folder::toPolling() {
  // The switch is made once and nothing turns it back, so the log is told a single time.
  if (polling_.exchange(true)) return;
  closeWatcher();
  dirs_.clear();
  wfiles_.clear();
  if (!closed_)
    log_.Tell({.area = "watch",
               .step = "polling",
               .what = "watching " + root_ + " by polling every " + duration(every),
               .project = root_});
}

void Folder::timerTask() {
  std::unique_lock<std::mutex> l(mu_);
  while (!closed_) {
    if (!pending_) {
      cv_.wait(l, [this] { return closed_.load() || pending_; });
      continue;
    }
    if (steady::now() < due_) {
      // due_ may have moved on during the wait, so the loop checks it again instead of flushing
      // straight away.
      cv_.wait_until(l, due_);
      continue;
    }
    pending_ = false;
    // flush takes mu_ itself and may sleep for a while; changes must still be recorded meanwhile.
    l.unlock();
    flush();
    l.lock();
  }
}

// Turns the gathered flags into events: gone ends everything, otherwise film-missing or film comes
// before files.
void Folder::flush() {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_ || gone_ || checking_) return;
    checking_ = true;
  }
  auto finish = [this] {
    std::lock_guard<std::mutex> l(mu_);
    checking_ = false;
    if (!closed_ && !gone_ && (film_ || files_)) scheduleLocked();
  };
  std::string why = missingReason(root_);
  if (!why.empty()) {
    // A save that removes and recreates the film leaves it missing for a moment, so it is looked
    // at twice.
    if (!sleep(kRecheck)) return finish();
    why = missingReason(root_);
  }
  if (why == "folder") {
    {
      std::lock_guard<std::mutex> l(mu_);
      gone_ = true;
      film_ = files_ = unknown_ = false;
      paths_.clear();
    }
    sendIfOpen(Event{.type = "gone"});
    if (wake_ >= 0) {
      std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
    return finish();
  }
  bool missing = false, takeFilm, takeFiles;
  std::optional<std::vector<std::string>> list;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (why == "film") {
      film_ = false;
      // Told once per disappearance. Clearing lastRev_ lets the same film be told again when it
      // returns.
      if (!filmMissing_) {
        filmMissing_ = true;
        lastRev_.clear();
        missing = true;
      }
    } else if (filmMissing_) {
      // The film is back: it is settled even if no event named it.
      filmMissing_ = false;
      film_ = true;
    }
    takeFilm = film_;
    takeFiles = files_;
    // No list means that the changed paths are unknown; the files event then carries no paths.
    if (files_ && !unknown_) list.emplace(paths_.begin(), paths_.end());
    film_ = files_ = unknown_ = false;
    paths_.clear();
  }
  if (missing) sendIfOpen(Event{.type = "film-missing"});
  if (takeFilm) {
    auto [rev, usable] = settle();
    if (closed_) return finish();
    if (!missingReason(root_).empty()) {
      // The folder or its film vanished while settling: the next flush reports what it finds.
      std::lock_guard<std::mutex> l(mu_);
      // What was taken is put back and merged with what arrived meanwhile, so no change is lost.
      film_ = true;
      if (takeFiles) {
        files_ = true;
        if (!list) {
          unknown_ = true;
        } else {
          paths_.insert(list->begin(), list->end());
        }
      }
      checking_ = false;
      if (!closed_ && !gone_) scheduleLocked();
      return;
    }
    bool fresh = false;
    {
      std::lock_guard<std::mutex> l(mu_);
      // A revision already passed to note equals lastRev_ and is not sent a second time.
      fresh = usable && rev != lastRev_;
      if (fresh) lastRev_ = rev;
    }
    if (fresh) sendIfOpen(Event{.type = "film", .rev = rev});
  }
  if (takeFiles) {
    // A failed merge is logged, and the files event still goes out, since the files did change.
    Status st = writes_->SettleFiles(root_, list);
    if (!st)
      log_.Tell({.area = "edits",
                 .step = "settle files",
                 .what = "the person's edits could not be merged: " + st.error().text(),
                 .project = root_});
    if (closed_) return finish();
    Event e{.type = "files"};
    if (list) e.paths = *list;
    sendIfOpen(e);
  }
  finish();
}

// Returns the settled revision and whether it is usable; false covers a film that cannot be read,
// a closing folder and a failed settling.
std::pair<std::string, bool> Folder::settle() {
  fs::path film = fs::path(root_) / "film.html";
  // A film too large to read is not read here either: the settling below answers it with its problem.
  bool tooLarge = false;
  auto readFilm = [&]() -> std::optional<std::string> {
    auto r = ReadFileAtMost(film, filmwrite::kFilmReadMaxBytes);
    if (!r) {
      tooLarge = r.error().Is(ErrFileTooLarge);
      return std::nullopt;
    }
    return std::move(*r);
  };
  auto read = readFilm();
  if (!read && !tooLarge) return {"", false};
  std::string text = read ? std::move(*read) : std::string();
  // Wait for the text to stop changing. A text that ends inside a tag is given the remaining waits
  // to be finished; one that still ends inside a tag after them was written that way and is taken
  // as it is, so the pages never stay on a film the disk no longer holds.
  int count = 0;
  // A text equal to the last one settled skips the waits. Otherwise two equal reads in a row are
  // needed: A, then B, then B again ends after two waits, if B does not end inside a tag.
  while (!tooLarge && count < kStableTries && text != lastText_) {
    if (!sleep(timing_.Stable)) return {"", false};
    auto again = readFilm();
    if (!again && !tooLarge) return {"", false};
    // The film grew past the read limit during the waits.
    if (!again) break;
    if (*again == text) {
      if (!filmwrite::InsideTag(text)) break;
    } else {
      text = std::move(*again);
    }
    count++;
  }
  lastText_ = tooLarge ? std::string() : std::move(text);
  auto settled = writes_->SettleProjectFilm(root_, true);
  if (!settled) return {"", false};
  // The pipeline's text may differ from the one read; keeping it lets the next flush recognise
  // that text without waiting.
  lastText_ = settled->Text;
  return {settled->Rev, true};
}

}  // namespace fw::studio
