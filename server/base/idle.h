// A timer that fires once when it has not been touched for a while: the watch on a download or a
// streamed answer that stopped moving.
//
//   IdleTimer idle(5min, [&] { cancel(); });   // fires on its own task after 5 min without a Touch
//   while (read(buf)) idle.Touch();
//   idle.Stop();                                // never fires after this returns
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace fw {

class IdleTimer {
 public:
  // Starts the timer; `fire` runs at most once, on the timer's own task, and must not call Stop.
  IdleTimer(std::chrono::milliseconds idle, std::function<void()> fire);
  ~IdleTimer() { Stop(); }
  IdleTimer(const IdleTimer&) = delete;
  IdleTimer& operator=(const IdleTimer&) = delete;
  // Puts the deadline back to the full idle time from now; safe from any task.
  void Touch();
  // Stops the timer for good and waits for a `fire` that is running; safe to call more than once.
  void Stop();

 private:
  void loop();
  std::chrono::milliseconds idle_;
  std::function<void()> fire_;
  std::mutex mu_;  // guards deadline_ and stopped_
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point deadline_;
  bool stopped_ = false;
  std::thread th_;  // the timer; last, so it starts after the fields above
};

}  // namespace fw
