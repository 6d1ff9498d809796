// The watcher of one open project's folder: every directory under inotify (polling instead when the
// project is too large or a directory cannot be watched), a presence check every second, changes
// gathered for 120 ms by default (never past a second after the first), and then the flush that settles
// outside writes of film.html and tells the project's pages what happened.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filmwrite/filmwrite.h"
#include "problems/log.h"
#include "studio/events.h"

namespace fw::studio {

// How long the watcher gathers changes before it flushes them, the pause between reads of an
// outside write of film.html until two agree, and the film write pipeline's wait before it merges
// such a write with the person's edits (filmwrite::PipelineDeps::MergeWait). The defaults suit
// people and agents writing at their own pace; a test writing hundreds of rounds gives shorter ones.
struct WatchTiming {
  std::chrono::milliseconds Gather{120};
  std::chrono::milliseconds Stable{150};
  std::chrono::milliseconds Merge{150};
};

// Operations of one file-system event.
enum FsOp : unsigned { opCreate = 1, opWrite = 2, opRemove = 4, opRename = 8, opChmod = 16 };

// Ownership: the folder's two tasks hold the folder themselves, so it is freed only after both have
// ended, on whichever thread lets go last (a task's own thread included, as when a subscriber drops
// the watcher from inside its event). The handle that watchFolder gives closes the folder when its
// last copy goes; it never waits for the tasks.
class Folder {
 public:
  using Send = std::function<void(const routehost::Event&)>;
  // Starts watching `root` (made absolute, links resolved when possible); `send` runs on the
  // folder's tasks; `log` hears of the fall-back to polling and of merges that fail. Outside writes
  // settle through `writes` (null: a pipeline of the folder's own), which the folder holds until its
  // tasks end.
  static std::shared_ptr<Folder> watchFolder(const std::string& root, Send send, problems::Log log = {},
                                             std::shared_ptr<filmwrite::Pipeline> writes = nullptr,
                                             WatchTiming timing = {});
  ~Folder();

  const std::string& root() const { return root_; }
  // Marks the revision as announced; false when it already was.
  bool note(const std::string& rev);
  // The film was found missing outside the watcher: its next presence is announced.
  void missingSeen();
  // Ends the folder's tasks (without waiting for them) and its platform watch.
  void close();
  // Waits for the folder's tasks to end; call after close, never from the folder's own tasks.
  void join();
  // Whether both tasks have ended, so join returns at once.
  bool finished() const { return exited_.load() == 2; }
  bool polling() const { return polling_.load(); }
  // Whether the project folder was found gone: this watcher reports nothing more.
  bool gone();
  // Waits until the first walk has put the watches in place (or the folder closed); false when
  // the limit passed first.
  bool walked(std::chrono::milliseconds limit);

  // The most directories plus files watched one by one, and the polling interval past it.
  const std::size_t budget = 4096;
  const std::chrono::milliseconds every{2000};

 private:
  struct Entry {
    std::int64_t size = 0;
    std::int64_t mod = 0;
    bool dir = false;
  };
  using Snapshot = std::map<std::string, Entry>;
  struct FsEvent {
    std::string path;
    unsigned ops;
  };

  Folder() = default;
  void loop();
  void begin();
  std::optional<Snapshot> scan();
  void poll();
  void toPolling();
  void addTree(const std::string& rel, std::vector<std::string>* list, Snapshot* seen);
  void dropTree(const std::string& rel);
  void pumping(const std::function<void()>& action);
  void drainInto(std::vector<FsEvent>* held, int* errs);
  void readEvents(std::vector<FsEvent>* out, int* errs);
  void onEvent(const std::string& abs, unsigned ops);
  void changed(const std::vector<std::string>* paths);
  void scheduleLocked();
  void presence();
  bool sleep(std::chrono::milliseconds d);
  void timerTask();
  void flush();
  std::pair<std::string, bool> settle();
  bool watchDir(const std::string& rel);
  void closeWatcher();
  std::string abs(const std::string& rel) const;
  void sendIfOpen(const routehost::Event& e);

  std::string root_;
  Send send_;
  problems::Log log_;
  std::shared_ptr<filmwrite::Pipeline> writes_;
  WatchTiming timing_;
  int fs_ = -1;                     // the inotify instance, -1 when none could be made
  int wake_ = -1;                   // an eventfd that ends the folder's waits
  std::map<int, std::string> wds_;  // watch descriptor to relative directory
  std::map<std::string, int> dirWd_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> polling_{false};
  std::atomic<int> exited_{0};
  std::thread task_, timer_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool film_ = false, files_ = false, unknown_ = false;
  std::set<std::string> paths_;
  bool pending_ = false;  // a flush is set to run at `due_`
  std::chrono::steady_clock::time_point due_, first_;
  bool checking_ = false;
  bool gone_ = false;
  bool walked_ = false;  // the first walk is done
  bool filmMissing_ = false;
  std::string lastRev_;
  std::string lastText_;    // the flush's alone
  std::int64_t since_ = 0;  // wall-clock nanoseconds from which the first walk reports changes

  // The folder's own task alone.
  std::set<std::string> dirs_;
  std::set<std::string> wfiles_;
  bool over_ = false;
  Snapshot snap_;
};

}  // namespace fw::studio
