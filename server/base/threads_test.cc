#include "base/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

namespace {

using namespace std::chrono_literals;

std::size_t threadsOfProcess() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory();
  return n;
}

// Three hundred tasks one after another, as a page's commands come: the finished ones are joined as
// the next starts, so the process never holds more than the few still running.
TEST(Threads, FinishedThreadsAreJoinedAsNewOnesStart) {
  fw::Threads tasks;
  const std::size_t before = threadsOfProcess();
  std::size_t most = 0;
  std::atomic<int> done = 0;
  for (int i = 0; i < 300; ++i) {
    auto ran = std::make_shared<std::promise<void>>();
    auto finished = ran->get_future();
    tasks.Go([&done, ran] {
      ++done;
      ran->set_value();
    });
    finished.wait();
    most = std::max(most, threadsOfProcess());
  }
  tasks.JoinAll();
  EXPECT_EQ(done, 300);
  // A thread past its work but not yet marked ended waits to be joined by a later start; on a loaded
  // machine a few may wait for a core at once. Threads never joined would reach 300.
  EXPECT_LE(most, before + 8);
  EXPECT_EQ(tasks.Count(), 0u);
  EXPECT_EQ(threadsOfProcess(), before);
}

// A task that blocks is waited for only as long as asked; JoinAll waits for it, and for a task it
// starts meanwhile.
TEST(Threads, WaitForHasALimitAndJoinAllTakesLateStarts) {
  fw::Threads tasks;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> late = false;
  tasks.Go([&tasks, gate, &late] {
    gate.wait();
    tasks.Go([&late] { late = true; });
  });
  EXPECT_FALSE(tasks.WaitFor(100ms));
  EXPECT_EQ(tasks.Running(), 1u);
  release.set_value();
  tasks.JoinAll();
  EXPECT_TRUE(late);
  EXPECT_EQ(tasks.Count(), 0u);
  EXPECT_TRUE(tasks.WaitFor(0ms));
}

}  // namespace
