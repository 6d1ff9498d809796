/*
 * Runs a Sidecar against small shell scripts that play the engine, and checks what it starts,
 * logs, shows and stops. A Fixture writes the script and the log file into its own folder and
 * passes FakeShell's hooks to the Sidecar, which calls them back as the engine announces itself,
 * fails or ends. The tests then wait on the FakeShell's condition variable or poll the log,
 * because engine output arrives in its own time. The Sidecar holds raw pointers into the Fixture,
 * so the Fixture is declared first and destroyed last.
 */
#include "desktop/sidecar.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "desktop/lines.h"

namespace fw::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Scripts print this key and the tests search the log for it; a hit means that masking failed.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kStart = "frindlewick://localhost/index.html";

std::string readSidecarFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Signal 0 delivers nothing and only checks that the pid exists. A zombie still exists, so false
// also tells that the process has been reaped.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// The shell as the sidecar sees it, recording what it was asked to do; webview `main` shows
// whatever address the test gives it.
struct FakeShell {
  std::mutex mu;  // guards everything below
  std::condition_variable changed;
  std::string mainAddress = kStart;
  int opened = 0;
  std::vector<std::string> scripts;
  std::vector<std::string> navigations;

  // The lambdas capture this, so the FakeShell must stay in place for as long as the Sidecar may
  // call them. RunOnMain runs its step at once on the calling thread, and each recording hook
  // takes mu for itself.
  ShellHooks hooks() {
    return ShellHooks{
        .RunOnMain = [](std::function<void()> step) { step(); },
        .MainAddress = [this]() -> std::optional<Result<std::string>> {
          std::lock_guard l(mu);
          return Result<std::string>(mainAddress);
        },
        .RunScriptInMain = [this](const std::string& s) { note([&] { scripts.push_back(s); }); },
        .NavigateMain = [this](const std::string& a) -> Status {
          // The address changes together with the record, so a later MainAddress call sees the
          // page that was navigated to.
          note([&] {
            navigations.push_back(a);
            mainAddress = a;
          });
          return {};
        },
        .OpenStudio = [this] { note([&] { ++opened; }); },
        .RefreshTabs = [] {},
    };
  }
  template <class F>
  void note(F f) {
    // mu is not recursive: f may touch the fields directly but must not call a hook or note again,
    // or it deadlocks.
    std::lock_guard l(mu);
    f();
    changed.notify_all();
  }
  template <class P>
  bool waitFor(P pred, std::chrono::milliseconds limit = 20s) {
    // The predicate runs with mu held, so it reads the fields without locking. A false return
    // means the limit passed with the predicate still unmet.
    std::unique_lock l(mu);
    return changed.wait_for(l, limit, pred);
  }
};

// A fresh folder with a fake engine script and the log the sidecar writes.
struct Fixture {
  fs::path dir;
  fs::path logFile;
  std::unique_ptr<Log> log;
  FakeShell shell;
  explicit Fixture(const std::string& name) {
    // The test's name and the pid keep parallel runs apart, and a folder left behind under a
    // reused pid is emptied first.
    dir = fs::temp_directory_path() / ("fw-sidecar-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    logFile = dir / "desktop.log";
    log = std::make_unique<Log>(LogOptions{.File = logFile});
  }
  fs::path engine(const std::string& body) {
    auto p = dir / "frindlewick";
    // The temporary stream is closed at the end of this statement, so the script is complete, and
    // no longer open for writing, before anything executes it.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  SidecarDeps deps(const std::string& body) {
    // One-second limits keep the failure tests short, and they are the number the expected
    // messages quote ("1 秒内"). The wait for old children is longer than the graces, so a stubborn
    // engine can be killed within it.
    return SidecarDeps{.Engine = engine(body),
                       .ParentPid = ::getpid(),
                       .Logs = log.get(),
                       .Shell = shell.hooks(),
                       .ReadyTimeout = 1s,
                       .ExitGrace = 1s,
                       .ReplaceGrace = 1s,
                       .OldChildrenWait = 5s};
  }
  std::string logText() const { return readSidecarFile(logFile); }
  bool waitLog(const std::string& needle, std::chrono::milliseconds limit = 20s) {
    // The file is read afresh every 20 ms, since the lines are written by other threads while the
    // test waits.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (logText().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

// The films line comes before the studio line, and both go to standard error. Passing "" leaves
// the films line out, as an engine without a films origin would.
std::string announce(const std::string& films = "echo 'Studio films: http://localhost:5556' >&2\n") {
  return films + "echo 'Studio: http://127.0.0.1:5555/?key=" + kKey + "' >&2\n";
}

TEST(Sidecar, StartsTheEngineAndOpensTheStudioWithoutLoggingTheKey) {
  Fixture f("ready");
  auto args = f.dir / "args";
  // The script saves its arguments one per line before it announces, so the file is complete once
  // the studio has opened. It then prints the key again, and cat holds it until its standard input
  // closes.
  Sidecar s(f.deps("printf '%s\\n' \"$@\" > " + args.string() + "\necho starting\n" + announce() +
                   "echo 'again key=" + kKey + "'\ncat > /dev/null\nexit 0"));
  s.StartSidecar();
  ASSERT_TRUE(f.shell.waitFor([&] { return f.shell.opened == 1; }));
  EXPECT_EQ(readSidecarFile(args), "studio\n--port\n0\n--no-framed\n--apps-card\n--parent-pid\n" +
                                       std::to_string(::getpid()) + "\n");
  auto url = s.StudioUrl();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->buffer(), "http://127.0.0.1:5555/?key=" + kKey);
  Origins o = s.Snapshot();
  ASSERT_TRUE(o.Films && o.StartPage);
  EXPECT_EQ(o.Films->buffer(), "http://localhost:5556");
  EXPECT_EQ(o.StartPage->buffer(), kStart);
  // This line is printed after the announcement, so it may reach the log later than the studio
  // opens and has to be waited for.
  ASSERT_TRUE(f.waitLog("again key=***"));
  std::string log = f.logText();
  // The key is masked in the engine's own line, while the line about opening the studio drops the
  // whole query.
  EXPECT_NE(log.find("[studio][INFO] Studio: http://127.0.0.1:5555/?key=***\n"), std::string::npos) << log;
  EXPECT_NE(log.find("打开 Studio: http://127.0.0.1:5555/\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Studio sidecar 已启动,pid "), std::string::npos) << log;
  EXPECT_EQ(log.find(kKey), std::string::npos) << log;
  EXPECT_EQ(log.find("没有报告影片源"), std::string::npos) << log;

  // At exit standard input closes, and this engine ends by itself at once.
  auto pid = s.ChildPid();
  ASSERT_TRUE(pid);
  auto t0 = std::chrono::steady_clock::now();
  s.StopOnExit();
  // Ending under 900 ms, below the one-second ExitGrace, shows that the engine left by itself and
  // was not killed.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);
  EXPECT_FALSE(s.StudioUrl());
  EXPECT_NE(f.logText().find("应用退出,结束 Studio sidecar"), std::string::npos);
  EXPECT_EQ(f.logText().find("强制结束"), std::string::npos);
}

TEST(Sidecar, EngineThatIgnoresItsInputIsKilledAfterTheExitGrace) {
  Fixture f("stubborn");
  // sleep never reads its input, so closing it has no effect. With exec, sleep takes over the
  // shell's pid, and the kill hits it directly instead of leaving it behind as an orphan.
  Sidecar s(f.deps(announce("") + "exec sleep 60"));
  s.StartSidecar();
  ASSERT_TRUE(f.shell.waitFor([&] { return f.shell.opened == 1; }));
  ASSERT_TRUE(f.waitLog("Studio 没有报告影片源,影片预览将被导航白名单拒绝"));
  pid_t pid = *s.ChildPid();
  auto t0 = std::chrono::steady_clock::now();
  s.StopOnExit();
  // The bound sits a little under the one-second grace to allow for timer differences; a kill
  // without the grace would return far sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
  EXPECT_NE(f.logText().find("Studio sidecar 1 秒内没有关闭,强制结束"), std::string::npos);
  // StopOnExit may return before the killed process has been reaped, so its pid is polled for up
  // to ten seconds.
  auto end = std::chrono::steady_clock::now() + 10s;
  while (alive(pid) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  // The supervisor reaps it: no zombie is left under this pid either.
  EXPECT_FALSE(alive(pid));
  // The killed engine's end is not reported: the program is exiting.
  EXPECT_TRUE(f.shell.scripts.empty());
  EXPECT_TRUE(f.shell.navigations.empty());
}

TEST(Sidecar, StartFailuresAreShownOnTheStartPage) {
  struct Case {
    std::string name, body, shown;
    bool backToStart;  // webview `main` showed the studio, so it is sent back first
  };
  // The expected text is a heading, a blank line and the engine's last output with keys masked. An
  // end before the announcement reads "启动失败", one after it "意外退出", with the exit code or the
  // signal number. In the timeout case neither address counts as ready: the first has port 0, the
  // second a key that is not hexadecimal, which is also why xyz stays unmasked.
  const Case cases[] = {
      {"exit1", "echo 'cannot listen'\necho 'key=" + kKey + "' >&2\nexit 1",
       "Studio 启动失败(退出码 1)\n\ncannot listen\nkey=***", false},
      {"exit2", announce() + "@GO@\necho bye\nexit 2",
       "Studio 意外退出(退出码 2)\n\nStudio films: http://localhost:5556\nStudio: "
       "http://127.0.0.1:5555/?key=***\nbye",
       true},
      {"signal", announce() + "@GO@\nkill -9 $$",
       "Studio 意外退出(被信号 9 结束)\n\nStudio films: http://localhost:5556\n"
       "Studio: http://127.0.0.1:5555/?key=***",
       true},
      {"timeout",
       "echo 'Studio: http://127.0.0.1:0/?key=ab'\necho 'Studio: http://127.0.0.1:5555/?key=xyz'\nexec sleep "
       "60",
       "1 秒内没有等到 Studio 就绪\n\nStudio: http://127.0.0.1:0/?key=***\nStudio: "
       "http://127.0.0.1:5555/?key=xyz",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.name);
    // The engine ends only once the test has moved webview `main` to the studio.
    std::string body = c.body;
    // The marker becomes a loop that waits for the file "go", which lets the test choose the
    // moment at which the engine ends.
    if (auto at = body.find("@GO@"); at != std::string::npos)
      body.replace(at, 4, "while [ ! -e " + (f.dir / "go").string() + " ]; do sleep 0.05; done");
    Sidecar s(f.deps(body));
    s.StartSidecar();
    if (c.backToStart) {
      ASSERT_TRUE(f.shell.waitFor([&] { return f.shell.opened == 1; }));
      // The address must change before "go" is created. Otherwise the engine could end while
      // `main` still shows the start page, and the error would go out as a script instead of a
      // navigation.
      f.shell.note([&] { f.shell.mainAddress = "http://127.0.0.1:5555/?key=" + kKey; });
      std::ofstream(f.dir / "go") << "";
      ASSERT_TRUE(f.shell.waitFor([&] { return !f.shell.navigations.empty(); }));
      EXPECT_EQ(f.shell.navigations[0], kStart);
      EXPECT_TRUE(f.shell.scripts.empty());
      // The start page has loaded: the page-load hook shows the pending error, every time.
      EXPECT_EQ(s.PendingErrorFor("main", true, kStart), c.shown);
      EXPECT_EQ(s.PendingErrorFor("main", true, kStart), c.shown);
      // The error is given only for webview `main`, with the flag true and the start page's
      // address; changing any one of the three yields nothing.
      EXPECT_FALSE(s.PendingErrorFor("main", false, kStart));
      EXPECT_FALSE(s.PendingErrorFor("tab-1", true, kStart));
      EXPECT_FALSE(s.PendingErrorFor("main", true, "http://127.0.0.1:5555/"));
    } else {
      // `main` never left the start page here, so the error is run in it directly and no studio is
      // opened.
      ASSERT_TRUE(f.shell.waitFor([&] { return !f.shell.scripts.empty(); }));
      EXPECT_EQ(f.shell.scripts[0], ShowErrorScript(c.shown));
      EXPECT_EQ(f.shell.opened, 0);
    }
    EXPECT_FALSE(s.StudioUrl());
    EXPECT_EQ(f.logText().find(kKey), std::string::npos);
  }
}

TEST(Sidecar, TimedOutEngineIsStoppedAndARetryStartsAfresh) {
  Fixture f("retry");
  // Each start appends a line to this file, so the script finds a count of 1 on its first run only
  // and sleeps then.
  auto count = f.dir / "count";
  // The first start never announces; the second does.
  Sidecar s(f.deps("echo x >> " + count.string() + "\nif [ $(wc -l < " + count.string() +
                   ") -eq 1 ]; then exec sleep 60; fi\n" + announce() + "cat > /dev/null"));
  s.StartSidecar();
  ASSERT_TRUE(f.shell.waitFor([&] { return !f.shell.scripts.empty(); }));
  ASSERT_TRUE(f.waitLog("1 秒内没有等到 Studio 就绪"));
  // The timed-out engine stops being the current child at once, even if its process is still being
  // ended.
  EXPECT_FALSE(s.ChildPid());
  ASSERT_TRUE(s.RestartStudio());
  EXPECT_FALSE(s.PendingErrorFor("main", true, kStart));  // the spawn cleared it
  ASSERT_TRUE(f.shell.waitFor([&] { return f.shell.opened == 1; }));
  EXPECT_NE(f.logText().find("重启 Studio"), std::string::npos);
  // The timed-out engine was ended in the background before the new one started.
  EXPECT_NE(f.logText().find("Studio sidecar 1 秒内没有关闭,强制结束"), std::string::npos);
  EXPECT_EQ(f.logText().find("旧 Studio sidecar 仍未结束"), std::string::npos);
}

TEST(Sidecar, RestartWhileRunningIgnoresTheOldEnginesExit) {
  Fixture f("restart");
  // Exit code 3 once the input closes would be reported as an unexpected end if it were taken for
  // the current engine's.
  Sidecar s(f.deps(announce() + "cat > /dev/null\nexit 3"));
  s.StartSidecar();
  ASSERT_TRUE(f.shell.waitFor([&] { return f.shell.opened == 1; }));
  pid_t first = *s.ChildPid();
  ASSERT_TRUE(s.RestartStudio());
  ASSERT_TRUE(f.shell.waitFor([&] { return f.shell.opened == 2; }));
  EXPECT_NE(*s.ChildPid(), first);
  // An absent report cannot be waited for, so a late one gets 200 ms to turn up before the checks.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(f.logText().find("Studio 意外退出"), std::string::npos);
  EXPECT_TRUE(f.shell.scripts.empty());
  EXPECT_TRUE(f.shell.navigations.empty());
}

TEST(Sidecar, KeepsTheLastTwentyLinesTrimmedAndRepaired) {
  Fixture f("lines");
  Sidecar s(
      f.deps("i=1\nwhile [ $i -le 25 ]; do echo \"line $i  \"; i=$((i+1)); done\nprintf 'bad \\377 "
             "end\\r\\n'\nexit 1"));
  s.StartSidecar();
  ASSERT_TRUE(f.shell.waitFor([&] { return !f.shell.scripts.empty(); }));
  std::string want = "Studio 启动失败(退出码 1)\n\n";
  for (int i = 7; i <= 25; ++i) want += "line " + std::to_string(i) + "\n";
  want += "bad \xEF\xBF\xBD end";
  EXPECT_EQ(f.shell.scripts[0], ShowErrorScript(want));
}

TEST(Sidecar, UpdateStopsKeepNewEnginesFromStayingUntilTheRestart) {
  Fixture f("update");
  Sidecar s(f.deps(announce() + "cat > /dev/null"));
  s.StartSidecar();
  ASSERT_TRUE(f.shell.waitFor([&] { return f.shell.opened == 1; }));
  s.StopBeforeUpdateExit();
  EXPECT_FALSE(s.ChildPid());
  // A spawn meanwhile starts its engine and stops it at once.
  ASSERT_TRUE(s.Spawn());
  EXPECT_FALSE(s.ChildPid());
  s.StopForInstall();
  s.RestartAfterInstall();
  ASSERT_TRUE(f.shell.waitFor([&] { return f.shell.opened == 2; }));
  EXPECT_TRUE(s.ChildPid());
  std::string log = f.logText();
  EXPECT_NE(log.find("安装没有进行,重新启动 Studio"), std::string::npos);
  EXPECT_EQ(log.find("安装更新前结束 Studio sidecar"), std::string::npos);  // nothing was left to stop
  s.StopForInstall();
  EXPECT_NE(f.logText().find("安装更新前结束 Studio sidecar"), std::string::npos);
  // While the program exits, the restart after an install starts nothing.
  s.StopOnExit();
  // The stop for the program's exit outranks the restart: no child appears and the opened count
  // stays at 2.
  s.RestartAfterInstall();
  EXPECT_FALSE(s.ChildPid());
  EXPECT_EQ(f.shell.opened, 2);
}

TEST(Sidecar, RacingRestartsLeaveOneEngine) {
  Fixture f("race");
  auto pids = f.dir / "pids";
  // Each engine records its own pid before anything else, so even one replaced before it announced
  // is counted.
  Sidecar s(f.deps("echo $$ >> " + pids.string() + "\n" + announce() + "cat > /dev/null"));
  s.StartSidecar();
  ASSERT_TRUE(f.shell.waitFor([&] { return f.shell.opened == 1; }));
  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  for (int i = 0; i < 3; ++i)
    s.RestartStudioAsync([&](Status st) {
      EXPECT_TRUE(st);
      // The callbacks may run on background threads, so the counter has its own mutex and
      // condition variable.
      std::lock_guard l(mu);
      ++done;
      cv.notify_all();
    });
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 30s, [&] { return done == 3; }));
  }
  auto poll = [](const std::function<bool()>& pred) {
    // Up to 200 tries 50 ms apart give about ten seconds, and the last call below decides the
    // result.
    for (int i = 0; i < 200 && !pred(); ++i) std::this_thread::sleep_for(50ms);
    return pred();
  };
  // A restart can be answered before its engine has announced an address, so the address is polled
  // for.
  ASSERT_TRUE(poll([&] { return s.StudioUrl().has_value(); }));
  auto current = s.ChildPid();
  ASSERT_TRUE(current);
  // Every engine but the current one has ended.
  std::istringstream in(readSidecarFile(pids));
  int started = 0;
  for (pid_t p; in >> p;) {
    ++started;
    if (p != *current) {
      EXPECT_TRUE(poll([&] { return !alive(p); })) << p;
    }
  }
  // One first start and three restarts make four: racing restarts are not merged, each starts an
  // engine of its own.
  EXPECT_EQ(started, 4);
  EXPECT_TRUE(alive(*current));
}

TEST(Sidecar, MissingEngine) {
  Fixture f("missing");
  auto deps = f.deps("");
  deps.Engine = f.dir / "nowhere" / "frindlewick";
  Sidecar s(std::move(deps));
  s.StartSidecar();
  // No wait is needed: the failure is found during StartSidecar, and the fake RunOnMain runs its
  // step on the spot.
  ASSERT_EQ(f.shell.scripts.size(), 1u);
  EXPECT_NE(f.shell.scripts[0].find("找不到 Studio 程序:"), std::string::npos);
  auto r = s.RestartStudio();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("找不到 Studio 程序:"));
}

// The retry's background task answers whatever its spawn does, a throw included, and the program
// goes on.
TEST(Sidecar, ARestartThatThrowsIsAnswered) {
  struct Case {
    std::function<Status()> restart;
    std::string answer;  // "" for success
  };
  // A failure that is returned passes through unchanged, while a thrown one gets the "重启 Studio
  // 失败:" prefix. The thrown 7 has no message to quote, so it becomes "unknown exception".
  for (const Case& c : std::vector<Case>{
           {[]() -> Status { return {}; }, ""},
           {[]() -> Status { return Fail("Studio 启动失败:x"); }, "Studio 启动失败:x"},
           {[]() -> Status { throw std::system_error(EAGAIN, std::generic_category(), "thread"); },
            "重启 Studio 失败:thread: Resource temporarily unavailable"},
           {[]() -> Status { throw 7; }, "重启 Studio 失败:unknown exception"},
       }) {
    Status st = RestartOutcome(c.restart);
    EXPECT_EQ(st ? "" : st.error().text(), c.answer);
  }
}

TEST(ShowErrorScript, QuotesTheTextAsJson) {
  // The quote and the newline are escaped and the angle brackets stay as they are. The test for
  // window.__showError makes the script do nothing on a page that lacks the function.
  EXPECT_EQ(ShowErrorScript("a\"b\n</script>"),
            "window.__showError && window.__showError(\"a\\\"b\\n</script>\")");
}

}  // namespace
}  // namespace fw::desktop
