/*
 * Checks that an end spreads from parent to child but not back, that a hook runs once, or not at
 * all when released first, and that a time limit tells its own expiry from its parent's end. It
 * also passes integers through a channel between two threads. Short sleeps in helper threads give
 * the main thread time to block before the end arrives.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/chan.h"

namespace fw {
namespace {

using namespace std::chrono_literals;

TEST(Context, ChildrenEndWithTheirParentAndHooksRunOnce) {
  auto [parent, cancelParent] = Context::WithCancel(Context());
  auto [child, cancelChild] = Context::WithCancel(parent);
  auto [other, cancelOther] = Context::WithCancel(parent);
  std::atomic<int> calls = 0, dropped = 0;
  DoneHook h = child.OnDone([&] { calls++; });
  DoneHook gone = other.OnDone([&] { dropped++; });
  gone.Release();
  // Ending one child must leave the parent running; gone was released before this, so dropped
  // stays 0.
  cancelOther();
  EXPECT_TRUE(other.Done());
  EXPECT_FALSE(parent.Done());
  std::thread t([&, c = cancelParent] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  child.Wait();
  // Wait() can return before the hooks have run, as waiters are notified first; after the join the
  // value of calls is final.
  t.join();
  // Both contexts have ended, so these calls return at the done flag and calls stays 1.
  cancelChild();
  cancelParent();
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(dropped.load(), 0);
  int late = 0;
  DoneHook after = child.OnDone([&] { late++; });  // already ended: at once
  EXPECT_EQ(late, 1);
  EXPECT_FALSE(Context().WaitFor(1ms));
  auto [ended, cancel] = Context::WithCancel(child);  // the parent has ended: born ended
  EXPECT_TRUE(ended.Done());
}

TEST(Chan, HandsOverOneAtATimeAndStopsOnCloseOrContext) {
  Chan<int> ch;
  std::vector<int> got;
  std::thread r([&] {
    while (auto v = ch.Receive()) got.push_back(*v);
  });
  for (int i = 0; i < 100; i++) EXPECT_TRUE(ch.Send(i));
  ch.Close();
  r.join();
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got[99], 99);
  EXPECT_FALSE(ch.Send(1));

  Chan<int> idle;
  auto [ctx, cancel] = Context::WithCancel(Context());
  std::thread c([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  EXPECT_FALSE(idle.Send(7, ctx));  // nobody receives; the context ends the wait
  c.join();
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

TEST(TimeLimit, EndsItsContextAtTheLimitOrWithItsParent) {
  {
    TimeLimit t(Context::Background(), std::chrono::milliseconds(20));
    t.Ctx().Wait();
    EXPECT_TRUE(t.Expired());
  }
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  TimeLimit t(parent, std::chrono::hours(1));
  // Wakes the timer long before its hour is up, so WaitFor returns true and expired_ stays false.
  cancel();
  t.Ctx().Wait();
  EXPECT_FALSE(t.Expired());
}

}  // namespace
}  // namespace fw
