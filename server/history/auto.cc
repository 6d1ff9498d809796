/*
 * Decides when a project's version is saved, with one service thread that sleeps until the
 * earliest armed timer or the next polling pass. Changed arms timers and Poll follows the
 * assistant's turns; both work on the project map under mu_, but call the studio's callbacks with
 * it released. Each save runs on a detached thread counted in saves_, which Stop waits to see at
 * zero because those threads still use this object.
 */
#include "history/auto.h"

#include <algorithm>
#include <set>

namespace fw::history {

AutoVersions::AutoVersions(AutoConfig c) : c_(std::move(c)) {
  using namespace std::chrono_literals;
  idle_ = c_.Idle.count() ? c_.Idle : AutoClock::duration(120s);
  max_ = c_.Max.count() ? c_.Max : AutoClock::duration(600s);
  poll_ = c_.Poll.count() ? c_.Poll : AutoClock::duration(3s);
  // Started last, since run() reads the durations set above.
  thread_ = std::thread([this] { run(); });
}

AutoVersions::~AutoVersions() { Stop(); }

void AutoVersions::Start() {
  std::lock_guard<std::mutex> l(mu_);
  if (stopped_ || polling_) return;
  polling_ = true;
  nextPoll_ = AutoClock::now() + poll_;
  wake_.notify_all();
}

void AutoVersions::Changed(const std::string& root) {
  if (!c_.On || !c_.On()) return;
  std::unique_lock<std::mutex> l(mu_);
  // Working is asked with the lock released, so the map is searched again afterwards: a polling
  // pass or another change may have added the project meanwhile.
  if (!projects_.count(root) && !stopped_) {
    l.unlock();
    bool working = c_.Working && c_.Working(root);
    l.lock();
    if (!projects_.count(root)) {
      auto p = std::make_shared<Project>();
      p->agent = working;
      projects_[root] = p;
    }
  }
  auto at = projects_.find(root);
  if (stopped_ || at == projects_.end() || at->second->agent) return;
  Project& p = *at->second;
  auto now = AutoClock::now();
  if (p.since == AutoClock::time_point{}) p.since = now;
  p.clearTimer();
  // With idle 120 s and max 600 s, a change 100 s after the first unsaved one waits 120 s, but one
  // at 550 s waits only the 50 s left. Past the maximum the difference is negative and the timer
  // is due at once.
  auto delay = std::min(p.since + max_ - now, idle_);
  if (delay < AutoClock::duration(1)) delay = AutoClock::duration(0);
  p.armed = true;
  p.due = now + delay;
  wake_.notify_all();
}

// The caller holds mu_. Resetting since lets the next change open a new maximum period, and saves_
// rises before the thread exists so that Stop cannot miss it. The kind is copied because the view
// may not outlive the call.
void AutoVersions::saveNowLocked(const std::string& root, std::string_view kind) {
  if (auto at = projects_.find(root); at != projects_.end()) {
    at->second->clearTimer();
    at->second->since = {};
  }
  ++saves_;
  std::thread([this, root, k = std::string(kind)] {
    if (c_.Save) (void)c_.Save(root, k);  // the save tells its own failure; the next change arms a new timer
    std::lock_guard<std::mutex> l(mu_);
    --saves_;
    // Notified with mu_ held, so Stop cannot return and let the object go while saved_ is still in
    // use here.
    saved_.notify_all();
  }).detach();
}

// The armed timers whose time has come save an "auto" version; the preference is not asked again.
void AutoVersions::fireDueLocked(AutoClock::time_point now) {
  std::vector<std::string> due;
  for (const auto& [root, p] : projects_)
    if (p->armed && p->due <= now) due.push_back(root);
  for (const auto& root : due) saveNowLocked(root, "auto");
}

void AutoVersions::run() {
  std::unique_lock<std::mutex> l(mu_);
  while (!stopped_) {
    auto next = AutoClock::time_point::max();
    for (const auto& [root, p] : projects_)
      if (p->armed) next = std::min(next, p->due);
    if (polling_) next = std::min(next, nextPoll_);
    // With no timer and no polling there is no time to wait for; Changed, Start and Stop wake the
    // thread, and the loop then works out the next time afresh.
    if (next == AutoClock::time_point::max())
      wake_.wait(l);
    else
      wake_.wait_until(l, next);
    if (stopped_) break;
    auto now = AutoClock::now();
    fireDueLocked(now);
    if (polling_ && now >= nextPoll_) {
      // Poll locks mu_ itself, and a std::mutex cannot be locked twice by one thread.
      l.unlock();
      Poll();  // passes never overlap: ticks that come meanwhile are dropped
      l.lock();
      nextPoll_ = AutoClock::now() + poll_;
    }
  }
}

void AutoVersions::Poll() {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (stopped_) return;
  }
  std::vector<std::string> roots = c_.Roots ? c_.Roots() : std::vector<std::string>{};
  bool on = c_.On && c_.On();
  std::map<std::string, bool> working;
  if (on)
    for (const auto& r : roots) working[r] = c_.Working && c_.Working(r);
  std::lock_guard<std::mutex> l(mu_);
  // Asked again, as Stop may have run during the callbacks.
  if (stopped_) return;
  std::set<std::string> watched(roots.begin(), roots.end());
  for (auto it = projects_.begin(); it != projects_.end();) {
    if (watched.count(it->first)) {
      ++it;
      continue;
    }
    std::string root = it->first;
    bool pending = it->second->armed;
    it->second->clearTimer();
    if (pending && on) saveNowLocked(root, "auto");
    it = projects_.erase(projects_.find(root));
  }
  if (!on) return;
  for (const auto& root : roots) {
    auto at = projects_.find(root);
    if (at == projects_.end()) {
      auto p = std::make_shared<Project>();
      // A newly seen project takes the present state without a save, so only a later change of
      // that state counts as a turn starting or ending.
      p->agent = working[root];
      projects_[root] = p;
    } else if (at->second->agent != working[root]) {
      at->second->agent = working[root];
      saveNowLocked(root, working[root] ? "agent" : "auto");
    }
  }
}

void AutoVersions::Stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stopped_ = true;
    polling_ = false;
    for (auto& [root, p] : projects_) p->clearTimer();
    projects_.clear();
    wake_.notify_all();
  }
  // A thread cannot join itself, so a Stop called from a callback on the service's thread skips
  // the join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  std::unique_lock<std::mutex> l(mu_);
  saved_.wait(l, [&] { return saves_ == 0; });
}

}  // namespace fw::history
