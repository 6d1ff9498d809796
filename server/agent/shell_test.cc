/*
 * Runs real shell commands through RunShell and checks the text, the error flag, the time taken
 * and the processes left behind. The fixture gives its tests a scratch folder, while the plain
 * tests feed the helpers for output trimming, time limits and the search path directly. The
 * process tests give their sleeps odd durations, so that scanning /proc for such an argument tells
 * whether one is still alive. The disabled test checks nothing itself: a later test starts this
 * same binary to run it, then kills it.
 */
#include "agent/shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/internal.h"
#include "agent/request_internal.h"
#include "base/files.h"
#include "base/process.h"

namespace fw::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders;
    // SetUp still clears the path, as an earlier process may have had the same id.
    dir_ = fs::temp_directory_path() / ("fw-agent-shell-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  ToolResult run(std::string_view cmd, std::chrono::milliseconds limit = 30s) {
    return RunShell(Context(), dir_, cmd, limit, "");
  }
  fs::path dir_;
};

// The processes whose command line holds `token` among its arguments, read from /proc.
std::vector<int> running(const std::string& token) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and the read; it is then not running.
    auto cmd = ReadFile(e.path() / "cmdline");
    if (!cmd) continue;
    // Arguments in cmdline are separated by NUL bytes, so the leading NUL ties the token to the
    // start of an argument. A shell started as sh -c 'sleep 987.614 & ...' does not match, since
    // there a space precedes the token. The end is left open: "987.61" would also find "987.611".
    if (cmd->find(std::string("\0", 1) + token) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

TEST_F(ShellTest, OutcomesAndTheirTexts) {
  // A status other than 0 puts a line before the output and sets the error flag. A shell ended by
  // signal 9 reports 128 + 9 = 137.
  struct Case {
    std::string cmd, text;
    bool isError;
  } cases[] = {
      {"true", "(no output)", false},
      {"echo one; exit 3", "Exit code 3\none\n", true},
      {"echo a; echo b >&2; echo c", "a\nb\nc\n", false},
      {"pwd", dir_.string() + "\n", false},
      {"kill -9 $$", "Exit code 137\n(no output)", true},
  };
  for (const auto& c : cases) {
    ToolResult r = run(c.cmd);
    EXPECT_EQ(r.Text, c.text) << c.cmd;
    EXPECT_EQ(r.IsError, c.isError) << c.cmd;
    EXPECT_TRUE(r.Images.empty());
  }
  ToolResult bad = RunShell(Context(), dir_ / "missing", "true", 5s, "");
  EXPECT_TRUE(bad.IsError);
  EXPECT_TRUE(bad.Text.starts_with("Could not start the command: chdir ")) << bad.Text;
}

TEST_F(ShellTest, LongOutputShowsItsEnd) {
  // The last 2,000 lines stay, 3001 to 5000. Those cut are 9 of 2 bytes, 90 of 3, 900 of 4 and
  // 2,001 of 5, line feeds included: 18 + 270 + 3600 + 10005 = 13893.
  ToolResult r = run("seq 1 5000");
  EXPECT_FALSE(r.IsError);
  std::string head = "[output truncated: the first 13893 bytes are not shown]\n";
  ASSERT_TRUE(r.Text.starts_with(head)) << r.Text.substr(0, 80);
  std::string shown = r.Text.substr(head.size());
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 2000);
  EXPECT_TRUE(shown.starts_with("3001\n"));
  EXPECT_TRUE(shown.ends_with("5000\n"));

  // 3 MiB in one line: the buffer keeps its end, and the text shows its last 51,200 bytes.
  ToolResult big = run("head -c 3145728 /dev/zero | tr '\\0' x");
  EXPECT_EQ(big.Text,
            "[output truncated: the first 3094528 bytes are not shown]\n" + std::string(51200, 'x'));
}

TEST(ShellTailTest, CutsAtLinesBytesAndWholeCharacters) {
  // The arguments are the text, the line limit and the byte limit; the result pairs the kept end
  // with the bytes cut before it. A last line without a line feed counts as a line too.
  EXPECT_EQ(tail("a\nb\nc\n", 2, 100), (std::pair<std::string, std::size_t>{"b\nc\n", 2}));
  EXPECT_EQ(tail("a\nb\nc", 2, 100), (std::pair<std::string, std::size_t>{"b\nc", 2}));
  EXPECT_EQ(tail("abc", 5, 100).second, 0u);
  // Over the byte limit: after the first line feed among the last bytes, unless it is the last byte.
  EXPECT_EQ(tail("xxxx\nyy\nzz", 100, 6).first, "yy\nzz");
  EXPECT_EQ(tail("xxxxxxxx\n", 100, 4).first, "xxx\n");
  // Without one, at a whole character: "中" is three bytes, the limit cuts into the first.
  EXPECT_EQ(tail("\u4e2d\u4e2d", 100, 4), (std::pair<std::string, std::size_t>{"\u4e2d", 3}));

  TailBuffer b;
  b.Write(std::string(2097152, 'a'));
  EXPECT_EQ(b.Dropped(), 0u);
  // The buffer holds 2 MiB before it drops anything; one byte more cuts it back to its last 1 MiB,
  // so 2097153 - 1048576 = 1048577 bytes are gone.
  b.Write("b");
  EXPECT_EQ(b.Dropped(), 2097153u - 1048576u);
  std::string kept = b.Bytes();
  EXPECT_EQ(kept.size(), 1048576u);
  EXPECT_EQ(kept.back(), 'b');
}

TEST(ShellLimitTest, DefaultsCapAndSearchPath) {
  EXPECT_EQ(shellLimit(0ms), 120s);
  EXPECT_EQ(shellLimit(-5s), 120s);
  EXPECT_EQ(shellLimit(3600s), 1800s);
  EXPECT_EQ(shellLimit(2500ms), 2500ms);
  // With an empty path no colon may follow the folder, because an empty element of PATH means the
  // current folder.
  EXPECT_EQ(shellSearchPath("", "/opt/tools"), "/opt/tools");
  EXPECT_EQ(shellSearchPath("/usr/bin:/bin", "/opt/tools"), "/opt/tools:/usr/bin:/bin");
}

TEST_F(ShellTest, TimeLimitAndCancelEndTheTree) {
  auto t0 = std::chrono::steady_clock::now();
  ToolResult quiet = run("sleep 987.601", 500ms);
  EXPECT_EQ(quiet.Text, "Timed out after 0.5 s and was stopped.");
  EXPECT_TRUE(quiet.IsError);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  // setsid gives the sleep a session of its own, so a signal to the shell's process group alone
  // would miss it.
  ToolResult loud = run("echo started; setsid sleep 987.602", 500ms);
  EXPECT_EQ(loud.Text, "Timed out after 0.5 s and was stopped.\nstarted\n");

  auto [ctx, cancel] = Context::WithCancel(Context());
  std::thread stopper([cancel = cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  ToolResult stopped = RunShell(ctx, dir_, "echo begun; sleep 987.603 & sleep 987.604", 60s, "");
  stopper.join();
  EXPECT_EQ(stopped.Text, "Stopped by the person.\nbegun\n");
  EXPECT_TRUE(stopped.IsError);
  for (auto token : {"987.601", "987.602", "987.603", "987.604"})
    EXPECT_TRUE(running(token).empty()) << token;
}

TEST_F(ShellTest, BackgroundChildrenDoNotOutliveTheCommand) {
  // The sleeps leave the shell in different ways: as a plain background job, in a new session, as
  // an orphan of a subshell that has ended, and as children inside a new session.
  struct Case {
    std::string cmd, token;
  } cases[] = {
      {"sleep 987.611 & echo hi", "987.611"},
      {"setsid sleep 987.612 & echo hi", "987.612"},
      {"(sleep 987.613 &); echo hi", "987.613"},
      {"setsid sh -c 'sleep 987.614 & sleep 987.615' & echo hi", "987.614"},
  };
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    ToolResult r = run(c.cmd);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.Text, "hi\n") << c.cmd;
    EXPECT_FALSE(r.IsError) << c.cmd;
    EXPECT_GE(took, 1500ms) << c.cmd;  // the output was given its two seconds
    EXPECT_LT(took, 15s) << c.cmd;
    EXPECT_TRUE(running(c.token).empty()) << c.cmd;
  }
  // The last case starts two sleeps but its row names one token, so the other is checked here.
  EXPECT_TRUE(running("987.615").empty());
  // What ends by itself within the grace is waited for, and its output kept.
  ToolResult late = run("(sleep 0.3; echo late) & echo early");
  EXPECT_EQ(late.Text, "early\nlate\n");
}

// Run only as the child of the next test: an engine in the middle of a command, about to be killed.
TEST(ShellChild, DISABLED_HoldsATreeUntilKilled) {
  RunShell(Context(), fs::temp_directory_path(), "setsid sleep 987.621 & sleep 987.622", 120s, "");
}

TEST_F(ShellTest, TheTreeEndsWhenTheEngineIsKilled) {
  // /proc/self/exe is this test binary. Without the flag for disabled tests the filter would
  // select a test that gtest then skips.
  auto engine =
      Process::Start({.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
                               "--gtest_filter=ShellChild.DISABLED_HoldsATreeUntilKilled"},
                      .out = Stdio::Null,
                      .err = Stdio::Null});
  ASSERT_TRUE(engine) << engine.error().text();
  auto until = [](auto cond) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms))
      if (cond()) return true;
    return false;
  };
  // Both sleeps must be seen alive before the kill; otherwise the last check could pass because
  // they had not started yet.
  ASSERT_TRUE(until([] { return !running("987.621").empty() && !running("987.622").empty(); }));
  engine->Kill();  // SIGKILL: the engine gets no chance to clean up
  engine->Wait();
  EXPECT_TRUE(until([] { return running("987.621").empty() && running("987.622").empty(); }));
}

TEST_F(ShellTest, ToolsFolderComesFirstOnTheSearchPath) {
  fs::create_directories(dir_ / "tools");
  std::ofstream(dir_ / "tools" / "ffprobe") << "#!/bin/sh\necho shipped ffprobe\n";
  fs::permissions(dir_ / "tools" / "ffprobe", fs::perms(0755));
  ToolResult r = RunShell(Context(), dir_, "ffprobe", 10s, dir_ / "tools");
  EXPECT_EQ(r.Text, "shipped ffprobe\n");
  // Without the tools folder the stub is not found. The check holds whether or not the machine has
  // an ffprobe of its own.
  EXPECT_FALSE(RunShell(Context(), dir_, "ffprobe -version", 10s, "").Text.starts_with("shipped"));
}

}  // namespace
}  // namespace fw::agent
