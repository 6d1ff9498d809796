/*
 * Runs a callback from its own thread once the deadline passes without a Touch; callers and thread
 * share the deadline and stop flag under one mutex.
 */
#include "base/idle.h"

#include <utility>

namespace fw {

IdleTimer::IdleTimer(std::chrono::milliseconds idle, std::function<void()> fire)
    : idle_(idle),
      fire_(std::move(fire)),
      deadline_(std::chrono::steady_clock::now() + idle),
      th_([this] { loop(); }) {}

void IdleTimer::Touch() {
  std::lock_guard<std::mutex> l(mu_);
  deadline_ = std::chrono::steady_clock::now() + idle_;
}

void IdleTimer::Stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  if (th_.joinable()) th_.join();
}

void IdleTimer::loop() {
  std::unique_lock<std::mutex> l(mu_);
  while (!stopped_) {
    if (std::chrono::steady_clock::now() >= deadline_) {
      // Unlocked first, so `fire_` may call Touch without deadlocking.
      l.unlock();
      fire_();
      return;
    }
    // Touch wakes nobody: the thread wakes at the old deadline and waits again.
    cv_.wait_until(l, deadline_);
  }
}

}  // namespace fw
