// Threads of short tasks that are joined as they finish: a long run that starts a task for every
// request keeps no finished thread (and its stack) until the end, only those still running.
//   fw::Threads tasks;
//   tasks.Go([] { slowWork(); });
//   if (!tasks.WaitFor(std::chrono::seconds(3))) ...;  // some still run
//   tasks.JoinAll();                                    // also run by the destructor
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace fw {

class Threads {
 public:
  Threads() = default;
  // Joins every thread, as JoinAll does.
  ~Threads();
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  // Runs `work` on a thread of its own, after joining the threads whose work has ended. A `work`
  // that throws ends the program, as any thread's does.
  void Go(std::function<void()> work);
  // Waits until every thread's work has ended, those started meanwhile too, and joins them.
  void JoinAll();
  // Waits at most `limit` for the work of every thread to end; whether it did. Nothing is joined.
  bool WaitFor(std::chrono::milliseconds limit);
  // The threads not joined yet: running ones and those ended since the last Go or JoinAll.
  std::size_t Count();
  // The threads whose work still runs.
  std::size_t Running();

 private:
  struct Entry {
    std::thread thread;
    bool ended = false;
  };
  std::list<Entry> takeEnded();  // call with mu_ held

  std::mutex mu_;  // guards entries_ and each entry's `ended`
  std::condition_variable ended_;
  std::list<Entry> entries_;
};

}  // namespace fw
