// The studio command's life around a stand-in studio: start failures, the announcement, and every way
// it is told to stop.
#include "cmd/frindlewick/lifecycle.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "base/testpaths.h"

namespace fw::cli {
namespace {
using namespace std::chrono_literals;

// A running stand-in studio with its standard error collected as it comes.
struct Fake {
  std::optional<Process> proc;
  std::string err;

  static Fake Start(std::vector<std::string> args, std::string mode = "") {
    ProcessOptions opts;
    opts.argv = {fw::testpaths::BinaryDir() + "/frindlewick_lifecycle_fake", "--port", "4800"};
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    opts.env = {{"FAKE_STUDIO", mode}};
    opts.in = Stdio::Pipe;
    opts.out = Stdio::Null;
    auto p = Process::Start(opts);
    EXPECT_TRUE(p.has_value()) << p.error().text();
    Fake f;
    f.proc.emplace(std::move(*p));
    return f;
  }
  // Reads standard error until it holds `text` or the time is up.
  // The limits are long: a loaded machine starts programs slowly, and the wait ends with the text.
  bool WaitFor(std::string_view text, std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (err.find(text) == std::string::npos) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{proc->stderrFd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(proc->stderrFd(), buf, sizeof buf);
      if (n <= 0) return err.find(text) != std::string::npos;
      err.append(buf, n);
    }
    return true;
  }
  // The exit code, with all of standard error read.
  int Finish() {
    WaitFor("\x01", 30s);  // reads to the end of the stream
    auto code = proc->WaitFor(30s);
    EXPECT_TRUE(code.has_value()) << "still running; stderr: " << err;
    return code.value_or(-1);
  }
};

const std::string kAnnounce = "Studio films: http://localhost:4801\nStudio: http://127.0.0.1:4800/?key=k3y\n";

TEST(StudioLifecycle, StartFailures) {
  struct Case {
    std::string mode, err;
  };
  const Case cases[] = {
      {"inuse",
       "studio 启动失败:端口 4800 或 4801 已被占用(另一个 Studio 在跑?),用 --port 换一个:listen "
       "127.0.0.1:4800: "
       "address already in use\n"},
      {"fail", "studio 启动失败:studio: 已有 Studio 在运行: http://127.0.0.1:1\n"},
  };
  for (const Case& c : cases) {
    Fake f = Fake::Start({}, c.mode);
    EXPECT_EQ(f.Finish(), 1) << c.mode;
    EXPECT_EQ(f.err, c.err);
  }
}

TEST(StudioLifecycle, SignalsStopIt) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Fake f = Fake::Start({});
    ASSERT_TRUE(f.WaitFor("key=k3y\n")) << f.err;
    // Without a parent to watch, the end of standard input changes nothing.
    f.proc->CloseStdin();
    EXPECT_FALSE(f.proc->WaitFor(300ms).has_value());
    ::kill(f.proc->pid(), sig);
    EXPECT_EQ(f.Finish(), 0) << sig;
    EXPECT_EQ(f.err, kAnnounce + "fake: closed\n") << sig;
  }
}

TEST(StudioLifecycle, ParentWatchAndStdin) {
  // A parent that is gone before the watch starts cannot be opened. The highest pid the system
  // hands out is one below pid_max, so pid_max is never a process (a pid that just ended could be
  // handed to another program meanwhile on a busy machine).
  auto pidMax = ReadFile("/proc/sys/kernel/pid_max");
  ASSERT_TRUE(pidMax);
  pid_t gonePid = static_cast<pid_t>(std::stol(*pidMax));
  // A parent that lives when the watch starts and exits later.
  auto later = Process::Start({.argv = {"sleep", "30"}, .out = Stdio::Null, .err = Stdio::Null});
  ASSERT_TRUE(later.has_value());

  Fake notOpened = Fake::Start({"--parent-pid", std::to_string(gonePid)});
  Fake exits = Fake::Start({"--parent-pid", std::to_string(later->pid())});
  Fake stdinEnd = Fake::Start({"--parent-pid", std::to_string(::getpid())});

  ASSERT_TRUE(exits.WaitFor("key=k3y\n")) << exits.err;
  ASSERT_TRUE(stdinEnd.WaitFor("key=k3y\n")) << stdinEnd.err;
  stdinEnd.proc->CloseStdin();
  EXPECT_EQ(stdinEnd.Finish(), 0);
  EXPECT_EQ(stdinEnd.err, kAnnounce + "studio: 桌面壳关闭了标准输入,Studio 关闭\nfake: closed\n");

  later->Kill();
  later->Wait();
  EXPECT_EQ(exits.Finish(), 0);
  EXPECT_EQ(exits.err,
            kAnnounce + Sprintf("studio: 父进程 %d 已退出,Studio 关闭\nfake: closed\n", later->pid()));

  EXPECT_EQ(notOpened.Finish(), 0);
  EXPECT_EQ(
      notOpened.err,
      kAnnounce +
          Sprintf("studio: 打不开父进程 %d(已退出?):No such process,Studio 关闭\nfake: closed\n", gonePid));
}

TEST(StudioLifecycle, CloseErrorStillEndsWell) {
  Fake f = Fake::Start({}, "closeerr");
  ASSERT_TRUE(f.WaitFor("key=k3y\n"));
  ::kill(f.proc->pid(), SIGTERM);
  EXPECT_EQ(f.Finish(), 0);
  EXPECT_EQ(f.err, kAnnounce + "fake: closed\nstudio 关闭时出错:boom\n");
}

}  // namespace
}  // namespace fw::cli
