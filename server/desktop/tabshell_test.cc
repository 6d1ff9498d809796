/*
 * Drives a TabShell over in-memory webviews and checks which webview is in front, which events
 * went out, what tabs.json holds and what the model lists. A test builds a Fake with its own
 * temporary directory, in most cases opens the studio first, then issues commands as JSON or
 * reports page loads, and pumps the queued steps before it looks. Two locks are in play: the
 * Fake's for the recorded webviews, events and clock, the shell's own for the model. The last test
 * needs no shell and checks only how command arguments are read.
 */
#include "desktop/tabshell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "base/files.h"
#include "desktop/commands.h"

namespace fw::desktop {
namespace {

using namespace std::chrono_literals;

// Webviews as labels; the UI thread is the test's own (posted steps queue until Pump), except the
// timed tasks' posts, which arrive from their threads and are queued the same way.
struct Fake {
  // Not recursive, and nearly all the ops lock it: release it before calling into the shell or
  // pump(), or the thread blocks on itself.
  std::mutex mu;  // guards everything below
  std::vector<std::string> views{"main"};
  std::string shown = "main";
  std::vector<std::function<void()>> posted;
  std::vector<std::pair<std::string, std::string>> events;  // event, to ("" = all)
  // Takes the address of a creation as well as of a later load, so back() is the newest of either
  // kind.
  std::vector<std::pair<std::string, std::string>> loads;
  // Reset to nullopt to stand for a studio that no longer runs.
  std::optional<std::string> studio = "http://127.0.0.1:5555/?key=ab";
  // Moves only when a test adds to it. The waits in TabTasks run on real time instead, so their
  // tests have to sleep.
  std::chrono::steady_clock::time_point clock{};  // what the shell's clock reads
  std::filesystem::path dir, log;
  std::unique_ptr<Log> logger;
  // Declared last and so destroyed first: the ops it was given point into the members above, which
  // must outlive it.
  std::unique_ptr<TabShell> shell;

  // The process id in the directory name keeps parallel test processes apart. The directory is
  // removed but not made again here, so a test that writes tabs.json beforehand has to create it.
  explicit Fake(const std::string& name, std::chrono::milliseconds front = 3000ms) {
    dir = std::filesystem::temp_directory_path() / ("fw-tabshell-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    log = dir / "d.log";
    logger = std::make_unique<Log>(LogOptions{.File = log});
    TabShellOps ops{
        .RunOnMain =
            [this](std::function<void()> s) {
              std::lock_guard g(mu);
              // Only queued: run here, the step would call other ops while mu is held.
              posted.push_back(std::move(s));
            },
        .WebviewLabels =
            [this] {
              std::lock_guard g(mu);
              return views;
            },
        .CreateHidden = [this](const std::string& l, const std::string& a) -> Status {
          std::lock_guard g(mu);
          // Leaves shown alone, so a new webview is not in front until Show names it.
          views.push_back(l);
          loads.emplace_back(l, a);
          return {};
        },
        .Close = [this](const std::string& l) -> Status {
          std::lock_guard g(mu);
          std::erase(views, l);
          return {};
        },
        .Show =
            [this](const std::string& l) {
              std::lock_guard g(mu);
              shown = l;
            },
        .Hide = [](const std::string&) {},
        .Load = [this](const std::string& l, const std::string& a) -> Status {
          std::lock_guard g(mu);
          loads.emplace_back(l, a);
          return {};
        },
        .Emit = [this](const std::string& e, const std::string&, const std::string& to) -> Status {
          std::lock_guard g(mu);
          events.emplace_back(e, to);
          return {};
        },
        .StudioUrl =
            [this] {
              // Read anew at each call, which lets a test take the studio away halfway through.
              std::lock_guard g(mu);
              return studio;
            },
        .TabsJson = dir / "tabs.json",
        .Now =
            [this] {
              std::lock_guard g(mu);
              return clock;
            },
    };
    shell = std::make_unique<TabShell>(ops, *logger, TabTaskTimes{.GoneClose = 150ms, .FrontLoad = front});
  }
  // Runs the queue in batches until a pass finds it empty, so steps posted by other steps have run
  // too when it returns. Each batch is swapped out under mu and run without it, since the steps
  // call ops that lock mu themselves.
  void pump() {
    for (;;) {
      std::vector<std::function<void()>> now;
      {
        std::lock_guard g(mu);
        now.swap(posted);
      }
      if (now.empty()) return;
      for (auto& s : now) s();
    }
  }
  // The command's JSON answer; none when it was refused.
  std::optional<std::string> call(const std::string& cmd, const std::string& args,
                                  const std::string& from = "main") {
    // cmd must be a known command and args valid JSON, as both results are dereferenced at once.
    auto parsed = jsval::Parse(args);
    auto read = ReadArguments(*FindCommand(cmd), *parsed);
    // Arguments of the wrong shape end here, before the shell is called; an error from the command
    // itself gives the same nullopt below.
    if (!read) return std::nullopt;
    auto out = *shell->TabCommand(cmd, *read, from);
    // Steps the command posted have run before the caller looks at the result.
    pump();
    return out ? std::optional(*out) : std::nullopt;
  }
  std::string shownNow() {
    std::lock_guard g(mu);
    return shown;
  }
  std::string logText() {
    auto t = ReadFile(log);
    return t ? *t : "";
  }
  int count(const std::string& event) {
    std::lock_guard g(mu);
    return static_cast<int>(
        std::count_if(events.begin(), events.end(), [&](auto& e) { return e.first == event; }));
  }
};

// Polls for up to 1000 x 10 ms, about 10 s, pumping after each sleep because expired waits post
// from their own threads. It returns silently when time runs out, so the caller must check the
// condition again.
void waitFor(Fake& f, const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    std::this_thread::sleep_for(10ms);
    f.pump();
  }
}

TEST(TabShell, NewTabComesForwardOnceItsStudioPageLoaded) {
  Fake f("load");
  f.shell->OpenStudio();
  f.pump();
  ASSERT_TRUE(f.call("tabs_open", R"({"projectId":"p1"})"));
  EXPECT_EQ(f.shownNow(), "main");                                       // created hidden, not yet loaded
  // The tab's page must come from the studio's own origin: port 9999 and the frindlewick scheme
  // are passed over, port 5555 counts.
  f.shell->NotePageLoaded("tab-1", true, "http://127.0.0.1:9999/open");  // another origin: no
  f.shell->NotePageLoaded("tab-1", true, "frindlewick://localhost/index.html");
  f.pump();
  EXPECT_EQ(f.shownNow(), "main");
  f.shell->NotePageLoaded("tab-1", true, "http://127.0.0.1:5555/projects/p1");
  f.pump();
  EXPECT_EQ(f.shownNow(), "tab-1");
  using Load = std::pair<std::string, std::string>;
  // The project path travels as an escaped query value, so /projects/p1 becomes %2Fprojects%2Fp1,
  // and the key is carried over from the studio's address.
  EXPECT_EQ(f.loads.back(), Load("tab-1", "http://127.0.0.1:5555/open?key=ab&to=%2Fprojects%2Fp1"));
  std::lock_guard g(f.mu);
  EXPECT_NE(std::find(f.events.begin(), f.events.end(), Load("tabs-covered", "main")), f.events.end());
}

TEST(TabShell, UnloadedTabComesForwardAfterTheWaitUnlessSuperseded) {
  Fake f("wait", 300ms);
  f.shell->OpenStudio();
  f.pump();
  f.call("tabs_open", R"({"projectId":"p1"})");
  // No page load was reported, so only the expired 300 ms wait can bring the tab forward.
  waitFor(f, [&] { return f.shownNow() == "tab-1"; });
  EXPECT_EQ(f.shownNow(), "tab-1");
  // The log gives whole seconds, and 300 ms is cut down to 0.
  EXPECT_NE(f.logText().find("标签页 tab-1 加载超过 0 秒,先换到前面"), std::string::npos);
  f.shell->NotePageLoaded("tab-1", true, "http://127.0.0.1:5555/projects/p1");
  // A to B and back to A before B loads: the wait for B expires without a switch.
  f.call("tabs_open", R"({"projectId":"p2"})");
  f.call("tabs_show", R"({"id":"tab-1"})");
  // Twice the 300 ms wait, so the expired wait for tab-2 has posted its step before the pump; that
  // step finds tab-1 in front and leaves it there.
  std::this_thread::sleep_for(600ms);
  f.pump();
  EXPECT_EQ(f.shownNow(), "tab-1");
}

TEST(TabShell, AnInvalidProjectGetsNoWebviewAndItsTabCloses) {
  Fake f("invalid");
  std::filesystem::create_directories(f.dir);
  { std::ofstream(f.dir / "tabs.json") << R"({"tabs":[{"projectId":"ok"}]})"; }
  // Not pumped yet: the posted steps stay queued, so the project id can be changed before a
  // webview is made from it.
  f.shell->OpenStudio();
  {
    std::lock_guard lock(f.shell->Mutex());
    f.shell->State().Model.MutableTabs()[0].ProjectId = "b c";  // as if the id broke after the restore
  }
  f.shell->Broadcast();
  f.pump();
  EXPECT_NE(f.logText().find("标签页 tab-1 没有可用的地址,关掉这个标签"), std::string::npos);
  std::lock_guard lock(f.shell->Mutex());
  EXPECT_TRUE(f.shell->State().Model.Tabs().empty());
}

TEST(TabShell, StudioGoneBringsMainForwardAndKeepsTheTabs) {
  Fake f("gone");
  f.shell->OpenStudio();
  f.call("tabs_open", R"({"projectId":"p1"})");
  f.shell->NotePageLoaded("tab-1", true, "http://127.0.0.1:5555/projects/p1");
  f.pump();
  ASSERT_EQ(f.shownNow(), "tab-1");
  {
    std::lock_guard g(f.mu);
    f.studio.reset();
  }
  // Resetting the studio tells the shell nothing by itself; the refresh makes it notice.
  f.shell->RefreshTabsOnMain();
  f.pump();
  EXPECT_EQ(f.shownNow(), "main");
  EXPECT_EQ(f.shell->FrontLabel(), "main");
  // The tab stays known to the shell although main now covers it.
  EXPECT_TRUE(f.shell->IsAppWebview("tab-1"));
}

TEST(TabShell, SavedTabsAreRestoredOnceAndRewrittenOnlyWhenChanged) {
  Fake f("saved");
  std::filesystem::create_directories(f.dir);
  // Spelled exactly as the shell writes it, key order and spacing included, because the test
  // expects no rewrite for equal text.
  const std::string saved =
      R"({"tabs":[{"projectId":"a1","title":""},{"projectId":"b2","title":"Trip"}],"active":1})";
  { std::ofstream(f.dir / "tabs.json") << saved; }
  auto mtime = std::filesystem::last_write_time(f.dir / "tabs.json");
  // Lets the file clock move on, so that a rewrite would show as a later time.
  std::this_thread::sleep_for(20ms);
  f.shell->OpenStudio();
  f.pump();
  EXPECT_EQ(std::filesystem::last_write_time(f.dir / "tabs.json"), mtime);  // same text: not rewritten
  auto list = f.call("tabs_list", "{}", "tab-2");
  ASSERT_TRUE(list);
  // The first 22 characters end just after the "tabs" key, so this checks only that self is the
  // label the call came from.
  EXPECT_EQ(list->substr(0, 22), R"({"self":"tab-2","tabs")");
  // A new title changes the saved text, so this time the file is written.
  f.call("tabs_retitle", R"({"id":"tab-1","title":"Home"})");
  EXPECT_EQ(*ReadFile(f.dir / "tabs.json"),
            R"({"tabs":[{"projectId":"a1","title":"Home"},{"projectId":"b2","title":"Trip"}],"active":1})");
  f.shell->OpenStudio();  // a later opening does not restore again
  f.pump();
  std::lock_guard lock(f.shell->Mutex());
  EXPECT_EQ(f.shell->State().Model.Tabs()[0].Title, "Home");
  // The two restored tabs took numbers 1 and 2; restoring again would have used up more.
  EXPECT_EQ(f.shell->State().Model.LastNumber(), 2u);
}

TEST(TabShell, NothingIsWrittenBeforeTheStudioOpens) {
  Fake f("early");
  // The model is still empty here. Writing it before tabs.json was read would replace the saved
  // tabs with nothing.
  f.shell->Broadcast();
  f.pump();
  EXPECT_FALSE(std::filesystem::exists(f.dir / "tabs.json"));
  f.shell->OpenStudio();  // no tabs.json: the first broadcast writes the empty model
  f.pump();
  EXPECT_EQ(*ReadFile(f.dir / "tabs.json"), R"({"tabs":[],"active":0})");
}

TEST(TabShell, TabCommandBodies) {
  Fake f("commands");
  f.shell->OpenStudio();
  f.call("tabs_open", R"({"projectId":"a"})");
  f.call("tabs_open", R"({"projectId":"b"})");
  // Refused with a log line and no tab, so the number 3 stays free for the open request further
  // down.
  f.call("tabs_open", R"({"projectId":"bad id"})");
  EXPECT_NE(f.logText().find("不打开标签:项目 id 不合法"), std::string::npos);
  auto tab = [&](const std::string& id) {
    std::lock_guard lock(f.shell->Mutex());
    // Copied out under the lock, so the checks can read the entry after it is released; id must be
    // a listed tab.
    return *f.shell->State().Model.Find(id);
  };
  // Reports from a tab: numbers clamp, null clears, a missing key keeps, a non-text title is ignored.
  struct Report {
    std::string state;
    std::optional<double> exporting;
    std::string title;
  } reports[] = {
      {R"({"exporting":1.7})", 1.0, ""},
      {R"({"exporting":-0.2})", 0.0, ""},
      {R"({"title":5})", 0.0, ""},
      {R"({"title":"T","gone":false})", 0.0, "T"},
      {R"({"exporting":null})", std::nullopt, "T"},
  };
  for (const auto& r : reports) {
    // The reporting tab is the webview the call comes from; the arguments carry no tab id.
    f.call("tabs_report", R"({"state":)" + r.state + "}", "tab-2");
    EXPECT_EQ(tab("tab-2").Exporting, r.exporting) << r.state;
    EXPECT_EQ(tab("tab-2").Title, r.title) << r.state;
  }
  // The next three calls must broadcast nothing: an empty report, a report from main, which is no
  // tab, and a close from main without an id.
  int before = f.count("tabs-changed");
  f.call("tabs_report", R"({"state":{}})", "tab-2");
  f.call("tabs_report", R"({"state":{"title":"X"}})", "main");
  f.call("tabs_close", R"({"id":null})", "main");
  EXPECT_EQ(f.count("tabs-changed"), before);
  f.call("tabs_show", R"({"id":"tab-2"})");  // already active: still broadcast
  EXPECT_EQ(f.count("tabs-changed"), before + 1);
  // A negative index counts as the first place, so tab-2 is listed ahead of tab-1 below.
  f.call("tabs_move", R"({"id":"tab-2","index":-1})");
  EXPECT_EQ(
      f.call("tabs_list", "{}").value(),
      R"({"self":null,"tabs":[)"
      R"({"id":"tab-2","projectId":"b","title":"T","active":true,"working":false,"asking":false,"exporting":null},)"
      R"({"id":"tab-1","projectId":"a","title":"","active":false,"working":false,"asking":false,"exporting":null}]})");
  // Open requests: the same target within 2 s is ignored.
  f.call("tabs_open_request", R"({"to":"/projects/c/shots/intro.html"})");
  // Closes the tab the request has just opened. The clock stands still, so the repeat falls within
  // the 2 s: ignored it leaves two tabs, acted on it would leave three.
  f.call("tabs_close", R"({"id":"tab-3"})");
  f.call("tabs_open_request", R"({"to":"/projects/c/shots/intro.html"})");
  std::lock_guard lock(f.shell->Mutex());
  EXPECT_EQ(f.shell->State().Model.Tabs().size(), 2u);
}

TEST(TabShell, MenuTabItems) {
  Fake f("menu");
  f.shell->OpenStudio();
  // Each opened tab becomes the active one, so the steps start from tab-3.
  for (const char* p : {"a", "b", "c"}) f.call("tabs_open", std::string(R"({"projectId":")") + p + "\"}");
  auto active = [&] {
    std::lock_guard lock(f.shell->Mutex());
    return f.shell->State().Model.Active().value_or("none");
  };
  // Returns whether the shell took the id as one of its tab items, after running what the item
  // posted.
  auto item = [&](std::string_view id) {
    bool handled = f.shell->TabMenuItem(id);
    f.pump();
    return handled;
  };
  ASSERT_EQ(active(), "tab-3");
  // Next and previous wrap around: from tab-3 to tab-1 and back. Closing tab-2 activates its right
  // neighbour tab-3, and reopening gives the closed project a new number, tab-4.
  struct Step {
    std::string_view id;
    std::string active;
  } steps[] = {{"tab-next", "tab-1"},
               {"tab-prev", "tab-3"},
               {"tab-prev", "tab-2"},
               {"tab-close", "tab-3"},
               {"tab-reopen", "tab-4"}};
  for (const auto& s : steps) {
    EXPECT_TRUE(item(s.id));
    EXPECT_EQ(active(), s.active) << s.id;
  }
  EXPECT_FALSE(item("open-settings"));

  // tab-new: the home page is focused when in front; a tab in front alone is asked to pick.
  {
    std::lock_guard g(f.mu);
    f.events.clear();
  }
  f.shell->BringToFront("main");
  EXPECT_TRUE(item("tab-new"));
  EXPECT_EQ(f.count("tabs-pick"), 0);
  // Project b is the one that was closed as tab-2. Once its page has loaded, tab-4 can come in
  // front of main again.
  f.shell->NotePageLoaded("tab-4", true, "http://127.0.0.1:5555/projects/b");
  f.pump();
  f.shell->Broadcast();
  f.pump();
  ASSERT_EQ(f.shell->FrontLabel(), "tab-4");
  EXPECT_TRUE(item("tab-new"));
  {
    std::lock_guard g(f.mu);
    using E = std::pair<std::string, std::string>;
    EXPECT_EQ(std::count(f.events.begin(), f.events.end(), E("tabs-pick", "tab-4")), 1);
  }
  // One event to tab-4 and one in total: no other webview was asked.
  EXPECT_EQ(f.count("tabs-pick"), 1);

  // Without a studio they change nothing, but are still handled; one tab has no next.
  {
    std::lock_guard g(f.mu);
    f.studio.reset();
  }
  for (std::string_view id : {"tab-next", "tab-close", "tab-reopen"}) {
    EXPECT_TRUE(item(id));
    EXPECT_EQ(active(), "tab-4");
  }
  EXPECT_TRUE(item("tab-new"));
}

TEST(TabShell, SameOpenRequestActsAgainOnlyTwoSecondsAfterTheFirst) {
  Fake f("requests");
  f.shell->OpenStudio();
  auto tabs = [&] {
    std::lock_guard lock(f.shell->Mutex());
    return f.shell->State().Model.Tabs().size();
  };
  // Names no project, so it opens no tab; the single tab counted below comes from the second
  // request.
  f.call("tabs_open_request", R"({"to":"/settings"})");
  f.call("tabs_open_request", R"({"to":"/projects/p"})");
  EXPECT_EQ(tabs(), 1u);
  // With the tab closed, the count shows whether a repeated request was acted on.
  f.call("tabs_close", R"({"id":"tab-1"})");
  auto wait = [&](std::chrono::milliseconds ms) {
    std::lock_guard g(f.mu);
    f.clock += ms;
  };
  // 1999 ms is still too early and the 1 ms added later makes exactly 2000, which is enough. Had
  // the ignored request restarted the time, the last one would come only 1 ms after it and be
  // ignored too.
  wait(1999ms);
  f.call("tabs_open_request", R"({"to":"/projects/p"})");  // ignored, and the time stays
  EXPECT_EQ(tabs(), 0u);
  wait(1ms);
  f.call("tabs_open_request", R"({"to":"/projects/p"})");
  EXPECT_EQ(tabs(), 1u);
}

TEST(Commands, ArgumentsAreReadBeforeAnyBody) {
  // Has to be changed along with the command table whenever a command is added or removed.
  EXPECT_EQ(Commands().size(), 21u);
  EXPECT_FALSE(FindCommand("tabs_nope"));
  auto read = [](const char* cmd, const char* args) {
    return ReadArguments(*FindCommand(cmd), *jsval::Parse(args));
  };
  // A required key must be there with the right type, while an optional one may be null or left
  // out. 2.0 passes as an index but "2" does not, one non-text entry refuses the whole list, and
  // state may hold a value of another type such as 7 but may not be missing.
  struct Case {
    const char* cmd;
    const char* args;
    bool ok;
  } cases[] = {
      {"tabs_show", "{}", false},
      {"tabs_show", R"({"id":3})", false},
      {"tabs_show", R"({"id":"t"})", true},
      {"tabs_close", R"({"id":null})", true},
      {"tabs_close", "{}", true},
      {"tabs_move", R"({"id":"t","index":2.0})", true},
      {"tabs_move", R"({"id":"t","index":"2"})", false},
      {"tabs_gone", R"({"projectIds":["a",1]})", false},
      {"mcp_connect", R"({"id":"claude"})", true},
      {"mcp_connect", R"({"id":"vim"})", false},
      {"update_check", R"({"fresh":"yes"})", false},
      {"pick_folder", R"({"title":null})", true},
      {"tabs_report", R"({"state":7})", true},
      {"tabs_report", "{}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.cmd, c.args).has_value(), c.ok) << c.cmd << " " << c.args;
  EXPECT_NE(read("tabs_show", "{}").error().text().find("id"), std::string::npos);
  // A missing optional key is filled in as null, so the command's body sees the same arguments for
  // {} and for an explicit null.
  EXPECT_EQ(jsval::Stringify(*read("tabs_close", "{}")), R"({"id":null})");
}

}  // namespace
}  // namespace fw::desktop
