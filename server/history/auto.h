// Automatic versions: while the person has them switched on, an "auto" version a while after the
// changes on disk stop (and at the latest a fixed time after the first unsaved change), an "agent"
// version as the built-in assistant starts a turn, and an "auto" one when the turn ends or the
// project stops being watched with a save pending. The saving itself is the studio's callback.
//
//   history::AutoVersions autos({.On = prefsOn, .Working = working, .Roots = roots, .Save = save});
//   autos.Start();  watcher events: autos.Changed(root);  closing: autos.Stop();
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace fw::history {

using AutoClock = std::chrono::steady_clock;

// What the studio hands over. The callbacks are called without the service's lock, On, Working and
// Roots on the calling or the service's thread, Save on a thread of its own per save.
struct AutoConfig {
  std::function<bool()> On;                              // automatic versions wanted now
  std::function<bool(const std::string& root)> Working;  // the assistant runs a turn there
  std::function<std::vector<std::string>()> Roots;       // the watched project roots
  // Saves a version; its failure is told by the save itself, since no caller waits for it.
  std::function<Status(const std::string& root, std::string_view kind)> Save;
  AutoClock::duration Idle{}, Max{}, Poll{};  // zero: 2 minutes, 10 minutes, 3 seconds
};

class AutoVersions {
 public:
  explicit AutoVersions(AutoConfig c);
  ~AutoVersions();  // Stop
  AutoVersions(const AutoVersions&) = delete;
  AutoVersions& operator=(const AutoVersions&) = delete;

  // Starts polling, unless stopped or already polling.
  void Start();
  // A change on disk in the project: arms its timer (idle after this change, at most max after the
  // first unsaved one), unless automatic versions are off or the assistant is working there.
  void Changed(const std::string& root);
  // One polling pass: forgets projects no longer watched (saving a pending change) and saves when
  // the assistant starts ("agent") or ends ("auto") a turn.
  void Poll();
  // Stops for good; returns when the service's thread and every save have ended. Pending changes
  // are not saved.
  void Stop();

 private:
  struct Project {
    bool armed = false;
    AutoClock::time_point due;
    long gen = 0;
    AutoClock::time_point since{};  // the first unsaved change; epoch when none
    bool agent = false;
    void clearTimer() {
      armed = false;
      ++gen;
    }
  };
  void run();
  void saveNowLocked(const std::string& root, std::string_view kind);
  void fireDueLocked(AutoClock::time_point now);

  AutoConfig c_;
  AutoClock::duration idle_, max_, poll_;
  // Guards projects_, stopped_, polling_, nextPoll_ and saves_.
  std::mutex mu_;
  std::condition_variable wake_;   // timers armed, polling started, stopping
  std::condition_variable saved_;  // a save ended
  std::map<std::string, std::shared_ptr<Project>> projects_;
  bool stopped_ = false;
  bool polling_ = false;
  AutoClock::time_point nextPoll_;
  int saves_ = 0;
  std::thread thread_;  // fires timers and, once started, polls
};

}  // namespace fw::history
