/*
 * Tests TabTasks alone, with a Fixture that plays the shell: it owns the shared state and its
 * lock, and its ops record what the tasks asked for. RunOnMain runs work at once, so the two
 * webview tasks finish before their call returns, while timed work runs on the waiting thread
 * after a real delay. The timed tests therefore sleep well past the wait, and read the results
 * after the TabTasks is destroyed, which joins its threads.
 */
#include "desktop/tabtasks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fw::desktop {
namespace {

using namespace std::chrono_literals;

// Builds untitled tabs from pairs of tab id and project id.
std::vector<TabEntry> entries(std::initializer_list<std::pair<const char*, const char*>> tabs) {
  std::vector<TabEntry> out;
  for (auto [id, project] : tabs) out.push_back(TabEntry{id, project, "", std::nullopt});
  return out;
}

// The shell's side, recording what the posted work did; "main thread" steps run where they are posted.
struct Fixture {
  std::mutex shellMu;
  TabTaskState state;
  // Separate from shellMu, because the ops are called after the shell's lock is released and
  // partly on waiting threads.
  std::mutex mu;  // guards the records below
  std::vector<std::string> webviews, closed, created, covered;
  int refreshed = 0;
  bool studio = true;
  std::filesystem::path logFile;
  std::unique_ptr<Log> log;

  explicit Fixture(const std::string& name) {
    auto dir =
        std::filesystem::temp_directory_path() / ("fw-tabtasks-" + name + "-" + std::to_string(::getpid()));
    // Log lines left by an earlier run would otherwise satisfy the text searches.
    std::filesystem::remove_all(dir);
    logFile = dir / "d.log";
    log = std::make_unique<Log>(LogOptions{.File = logFile});
  }
  TabTaskOps ops() {
    return TabTaskOps{
        .RunOnMain = [](std::function<void()> w) { w(); },
        .WebviewExists =
            [this](const std::string& l) {
              std::lock_guard g(mu);
              return std::find(webviews.begin(), webviews.end(), l) != webviews.end();
            },
        .CloseWebview = [this](const std::string& l) -> Status {
          std::lock_guard g(mu);
          closed.push_back(l);
          // Recorded before it fails, so closed lists attempts and not successes.
          if (l == "tab-9") return Fail("busy");
          return {};
        },
        .TabAddress = [this](const std::string& p) -> std::optional<Result<std::string>> {
          // The outer nullopt means no studio runs; a project without an address is an error
          // inside the result. createMissing keeps the tab in the first case and closes it in the
          // second.
          if (!studio) return std::nullopt;
          if (p == "bad") return Result<std::string>(Fail("no address"));
          return Result<std::string>("http://127.0.0.1:5000/open?project=" + p);
        },
        .CreateWebview = [this](const std::string& l, const std::string& a) -> Status {
          std::lock_guard g(mu);
          // Matches the address made for project "broken", so that the address is fine and only
          // the creation fails.
          if (a.ends_with("=broken")) return Fail("webview refused");
          created.push_back(l + " " + a);
          return {};
        },
        .RefreshTabs =
            [this] {
              std::lock_guard g(mu);
              ++refreshed;
            },
        .CoverFrontTab =
            [this](const std::string& l) {
              std::lock_guard g(mu);
              covered.push_back(l);
            },
    };
  }
  std::string logText() {
    std::ifstream in(logFile);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST(TabTasks, GoneReportsWithinTheDelayCloseInOneStep) {
  Fixture f("gone");
  f.state.Model.MutableTabs() = entries({{"tab-1", "a"}, {"tab-2", "b"}, {"tab-3", "a"}, {"tab-4", "c"}});
  {
    // The second report comes about 50 ms into the 300 ms wait and joins it. The 700 ms sleep
    // outlasts that wait, so the report of "zzz" starts a new one.
    TabTasks t(f.shellMu, f.state, f.ops(), *f.log, {.GoneClose = 300ms});
    t.NoteGoneProjects({"a"});
    std::this_thread::sleep_for(50ms);
    t.NoteGoneProjects({"b"});
    std::this_thread::sleep_for(700ms);
    // A report of a project with no tab closes and logs nothing.
    t.NoteGoneProjects({"zzz"});
    std::this_thread::sleep_for(700ms);
  }
  // Read without the lock: the TabTasks is gone and its threads are joined.
  ASSERT_EQ(f.state.Model.Tabs().size(), 1u);
  EXPECT_EQ(f.state.Model.Tabs()[0].Id, "tab-4");
  // Three tabs closed, yet one refresh: a and b went in the same step, and "zzz" closed none.
  EXPECT_EQ(f.refreshed, 1);
  EXPECT_TRUE(f.state.GoneProjects.empty());
  EXPECT_FALSE(f.state.GoneCloseScheduled);
  std::string log = f.logText();
  EXPECT_NE(log.find("项目已不在,关闭 3 个标签页"), std::string::npos) << log;
  // Searches again from just past the first hit, so the message must appear exactly once.
  EXPECT_EQ(log.find("项目已不在", log.find("项目已不在") + 1), std::string::npos) << log;
}

TEST(TabTasks, FrontTabThatDoesNotLoadIsBroughtForwardUnlessSuperseded) {
  Fixture f("front");
  {
    // A full second, so that the whole seconds in the log line read 1.
    TabTasks t(f.shellMu, f.state, f.ops(), *f.log, {.FrontLoad = 1000ms});
    {
      std::lock_guard l(f.shellMu);
      f.state.Front = "tab-2";
      f.state.FrontChanges = 1;
      f.state.WaitingFront = 1;
    }
    t.FrontTabLoadTimeout("tab-2", 1);
    std::this_thread::sleep_for(1400ms);
    // Switched on within the wait: the counter moved, nothing happens.
    {
      std::lock_guard l(f.shellMu);
      f.state.Front = "tab-5";
      f.state.FrontChanges = 2;
    }
    // This wait carries counter 2, but the block below moves the counter to 3 and the front to
    // tab-6, so it expires without covering tab-5.
    t.FrontTabLoadTimeout("tab-5", 2);
    {
      std::lock_guard l(f.shellMu);
      f.state.Front = "tab-6";
      f.state.FrontChanges = 3;
    }
    std::this_thread::sleep_for(1400ms);
  }
  EXPECT_EQ(f.covered, std::vector<std::string>{"tab-2"});
  // Cleared when the first wait expired, since it held that wait's counter 1.
  EXPECT_FALSE(f.state.WaitingFront);
  EXPECT_NE(f.logText().find("标签页 tab-2 加载超过 1 秒,先换到前面"), std::string::npos);
}

TEST(TabTasks, StaleAndMissingWebviews) {
  Fixture f("webviews");
  f.state.Model.MutableTabs() =
      entries({{"tab-1", "a"}, {"tab-2", ""}, {"tab-3", "broken"}, {"tab-4", "bad"}});
  f.webviews = {"tab-1", "tab-7", "tab-9"};
  // The default times do not matter here, as neither task used below waits.
  TabTasks t(f.shellMu, f.state, f.ops(), *f.log);
  t.CloseStaleTabWebview("tab-1");  // listed again: kept
  t.CloseStaleTabWebview("tab-7");
  t.CloseStaleTabWebview("tab-8");  // no such webview
  t.CloseStaleTabWebview("tab-9");  // closing fails
  EXPECT_EQ(f.closed, (std::vector<std::string>{"tab-7", "tab-9"}));
  EXPECT_NE(f.logText().find("关闭标签页 tab-9 失败:busy"), std::string::npos);

  // Not the front tab, or no studio: nothing is made and the tab stays.
  t.CreateTabWebview("tab-5");
  f.state.Front = "tab-5";
  f.studio = false;
  t.CreateTabWebview("tab-5");
  EXPECT_TRUE(f.created.empty());
  f.studio = true;

  struct Case {
    std::string label, log;
    bool kept;
  };
  // tab-1 comes last as the one that succeeds. tab-5 and tab-2 fail for want of a project id even
  // though the fixture returns an address for them; tab-4 fails on the address and tab-3 on the
  // creation.
  const Case cases[] = {
      {"tab-5", "标签页 tab-5 没有可用的地址,关掉这个标签", false},  // not listed: no project
      {"tab-2", "标签页 tab-2 没有可用的地址,关掉这个标签", false},
      {"tab-4", "标签页 tab-4 没有可用的地址,关掉这个标签", false},
      {"tab-3", "建标签页 tab-3 失败:webview refused,关掉这个标签", false},
      {"tab-1", "打开标签页 tab-1", true},
  };
  // tab-1 had a webview until now, and an existing one would make the step return without
  // creating.
  f.webviews.clear();
  for (const auto& c : cases) {
    // Set without the lock, since the work runs on this same thread inside the call.
    f.state.Front = c.label;
    t.CreateTabWebview(c.label);
    EXPECT_NE(f.logText().find(c.log), std::string::npos) << c.label;
    bool listed = std::any_of(f.state.Model.Tabs().begin(), f.state.Model.Tabs().end(),
                              [&](const TabEntry& r) { return r.Id == c.label; });
    EXPECT_EQ(listed, c.kept) << c.label;
  }
  EXPECT_EQ(f.created, std::vector<std::string>{"tab-1 http://127.0.0.1:5000/open?project=a"});
  EXPECT_EQ(f.refreshed, 3);  // tab-5 was not listed, so its removal changed nothing
}

}  // namespace
}  // namespace fw::desktop
