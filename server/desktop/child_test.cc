/*
 * Runs real children through /bin/sh and checks what their output stream and handle report.
 * spawnSh starts a script and untilEnd reads its events up to the end, so the tests can compare
 * lines, exit codes and signals.
 */
#include "desktop/child.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

namespace fw::desktop {
namespace {

using namespace std::chrono_literals;

SpawnedChild spawnSh(const std::string& script) {
  auto s = SpawnChild({.Program = "/bin/sh", .Args = {"-c", script}});
  EXPECT_TRUE(s) << (s ? "" : s.error().text());
  return std::move(*s);
}

// The 20 s limit starts anew with each event. A Timeout is handed back like an end, and callers
// notice it by its kind or its missing exit code.
ChildEvent untilEnd(ChildOutput& out, std::vector<std::string>* lines = nullptr) {
  for (;;) {
    ChildEvent ev = out.Next(std::chrono::steady_clock::now() + 20s);
    if (ev.What == ChildEvent::Kind::Line && lines) lines->push_back(ev.Text);
    if (ev.What == ChildEvent::Kind::Terminated || ev.What == ChildEvent::Kind::Timeout) return ev;
  }
}

TEST(Child, LinesOfBothStreamsThenTheExitCode) {
  auto c = spawnSh("echo one; echo two >&2; printf 'no newline'; exit 7");
  std::vector<std::string> lines;
  ChildEvent end = untilEnd(*c.Output, &lines);
  ASSERT_EQ(end.What, ChildEvent::Kind::Terminated);
  EXPECT_EQ(end.Code, 7);
  EXPECT_FALSE(end.Signal);
  // Two separate streams promise no order between them, so the lines are compared sorted.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"no newline", "one", "two"}));
  // The stream is over, and stays over.
  EXPECT_EQ(c.Output->Next(std::nullopt).What, ChildEvent::Kind::Terminated);
}

TEST(Child, ClosingInputEndsAReaderAndTerminateEndsTheRest) {
  auto reader = spawnSh("cat > /dev/null; exit 0");
  EXPECT_TRUE(reader.Handle->Opened());
  EXPECT_TRUE(reader.Handle->CloseAndWait(10s));
  EXPECT_EQ(untilEnd(*reader.Output).Code, 0);

  // With exec the sleep takes the shell's place, so the kill hits the sleep itself and no
  // grandchild is left behind.
  auto stubborn = spawnSh("exec sleep 60");
  EXPECT_EQ(stubborn.Output->Next(std::chrono::steady_clock::now() + 100ms).What, ChildEvent::Kind::Timeout);
  // sleep reads no input, so closing it changes nothing and the wait runs out.
  EXPECT_FALSE(stubborn.Handle->CloseAndWait(200ms));
  ASSERT_TRUE(stubborn.Handle->Terminate());
  ChildEvent end = untilEnd(*stubborn.Output);
  EXPECT_EQ(end.Signal, SIGKILL);
  EXPECT_FALSE(end.Code);
}

TEST(Child, AReapedChildIsNeverSignalled) {
  auto c = spawnSh("exit 0");
  ASSERT_EQ(untilEnd(*c.Output).Code, 0);  // reaped: its pid may now belong to anyone
  // The stop finds it ended at once and sends nothing: it goes through the pidfd of the child that
  // was, never through the pid.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.Handle->CloseAndWait(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_TRUE(c.Handle->Terminate());
}

TEST(Child, ProgramThatCannotStart) {
  // The failure comes from SpawnChild itself, not as an event.
  auto s = SpawnChild({.Program = "/nonexistent/frindlewick", .Args = {"studio"}});
  EXPECT_FALSE(s);
}

}  // namespace
}  // namespace fw::desktop
