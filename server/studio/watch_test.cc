#include "studio/watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>

#include "studio/hub.h"
#include "studio/watch_testing.h"

namespace fw::studio {
namespace {
using namespace testing;
using std::chrono::milliseconds;

std::set<std::string> pathsOf(const std::vector<Event>& evs) {
  std::set<std::string> out;
  for (const auto& e : evs)
    if (e.type == "files") out.insert(e.paths.begin(), e.paths.end());
  return out;
}

// Events a subscription received, with bounded waits.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> events;
  Subscriber cb() {
    return [this](const Event& e) {
      std::lock_guard<std::mutex> l(mu);
      events.push_back(e);
      cv.notify_all();
    };
  }
  // Waits for the window to pass and gives what arrived in it, then forgets it.
  std::vector<Event> during(milliseconds window) {
    std::this_thread::sleep_for(window);
    std::lock_guard<std::mutex> l(mu);
    return std::exchange(events, {});
  }
  // Waits until the events hold what is wanted (or the limit passes, on a machine too busy to
  // matter), then gives them and forgets them.
  std::vector<Event> until(const std::function<bool(const std::vector<Event>&)>& wanted,
                           milliseconds limit = milliseconds(10000)) {
    std::unique_lock<std::mutex> l(mu);
    cv.wait_for(l, limit, [&] { return wanted(events); });
    return std::exchange(events, {});
  }
  std::vector<Event> untilPaths(const std::set<std::string>& want) {
    return until([&](const std::vector<Event>& evs) {
      auto got = pathsOf(evs);
      return std::includes(got.begin(), got.end(), want.begin(), want.end());
    });
  }
  bool waitFor(std::size_t n, milliseconds limit) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, limit, [&] { return events.size() >= n; });
  }
};

int count(const std::vector<Event>& evs, const std::string& type) {
  int n = 0;
  for (const auto& e : evs) n += e.type == type;
  return n;
}

struct Fixture {
  fs::path proj;
  Watchers w;
  Seen seen;
  std::function<void()> unsub;
  explicit Fixture(const std::string& name) {
    proj = tempDir("watcher-" + name);
    writeFile(proj / "film.html", filmText(640));
  }
  void watch() {
    unsub = w.Subscribe(proj.string(), seen.cb());
    std::this_thread::sleep_for(100ms);  // the first walk
  }
  ~Fixture() {
    w.CloseAll();
    fs::remove_all(proj);
  }
};

TEST(Watcher, IgnoredNames) {
  struct Case {
    const char* rel;
    bool ignored;
  } cases[] = {
      {".film/settings.json", true}, {".git", true},         {"node_modules/x.js", true},
      {"dist/index.html", true},     {"build/out.bin", true}, {"film.html.0123abcd.tmp", true},
      {"assets/clip.mp4.0123abcd-ef.tmp", true}, {"assets/.12.3.importing", true}, {"a\\.hidden", false},
      {".top\\x", true},             {"assets/node_modules/x.js", false}, {"shots/.scene.html", false},
      {"assets/a.tmp", false},       {"builds/x", false},     {"film.html.0123ABCD.tmp", false},
      {"x.0123abc.tmp", false},      {"film.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ignoredRel(c.rel), c.ignored) << c.rel;
}

TEST(Watcher, BurstsAreFlushedOnceAndStreamsAboutEverySecond) {
  Fixture f("bursts");
  f.watch();
  for (int i = 0; i < 3; i++) {
    writeFile(f.proj / "film.html", filmText(100 + i));
    std::this_thread::sleep_for(15ms);
  }
  std::string last = shaRev(f.proj / "film.html");
  auto evs = f.seen.until([&](const std::vector<Event>& e) { return !e.empty() && e.back().rev == last; });
  for (const auto& e : f.seen.during(300ms)) evs.push_back(e);
  EXPECT_EQ(count(evs, "film"), 1);
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs.back().rev, shaRev(f.proj / "film.html"));

  // A file changed every 100 ms for 2.5 s is flushed while the changes last, not only at the end.
  int flushesWhileWriting = 0;
  for (int i = 0; i < 25; i++) {
    writeFile(f.proj / "notes.txt", std::to_string(i));
    std::this_thread::sleep_for(100ms);
    flushesWhileWriting += count(f.seen.during(0ms), "files");
  }
  EXPECT_GE(flushesWhileWriting, 2);
  EXPECT_LE(flushesWhileWriting, 4);
}

TEST(Watcher, ChangesRightAfterSubscribingAreAnnounced) {
  // Written before the watcher's thread may have its watches in place: the first walk finds them.
  Fixture f("early");
  f.unsub = f.w.Subscribe(f.proj.string(), f.seen.cb());
  writeFile(f.proj / "film.html", filmText(641));
  writeFile(f.proj / "early.txt", "e");
  std::string rev = shaRev(f.proj / "film.html");
  auto evs = f.seen.until([&](const std::vector<Event>& e) {
    return pathsOf(e).count("early.txt") &&
           std::any_of(e.begin(), e.end(), [&](const Event& x) { return x.type == "film" && x.rev == rev; });
  });
  EXPECT_TRUE(pathsOf(evs).count("early.txt"));
  EXPECT_EQ(count(evs, "film"), 1);
}

TEST(Watcher, DirectoriesAttributesAndRemovals) {
  Fixture f("dirs");
  f.watch();
  fs::create_directories(f.proj / "empty");
  EXPECT_TRUE(f.seen.during(400ms).empty());

  fs::create_directories(f.proj / "new/deep");
  writeFile(f.proj / "new/deep/a.html", "a");
  writeFile(f.proj / "new/b.png", "b");
  auto got = pathsOf(f.seen.untilPaths({"new/deep/a.html", "new/b.png"}));
  EXPECT_TRUE(got.count("new/deep/a.html"));
  EXPECT_TRUE(got.count("new/b.png"));
  EXPECT_FALSE(got.count("new"));

  ::chmod((f.proj / "new/b.png").c_str(), 0600);
  EXPECT_TRUE(f.seen.during(400ms).empty());

  fs::remove_all(f.proj / "new");
  got = pathsOf(f.seen.untilPaths({"new"}));
  EXPECT_TRUE(got.count("new")) << got.size();
  // Nothing beneath the removed directory is watched any more: a new one of that name starts afresh.
  fs::create_directories(f.proj / "new");
  writeFile(f.proj / "new/c.txt", "c");
  got = pathsOf(f.seen.untilPaths({"new/c.txt"}));
  EXPECT_TRUE(got.count("new/c.txt"));
}

TEST(Watcher, SubscriptionsShareOneWatcherAndCloseAllEndsThem) {
  Fixture f("share");
  std::string root = f.proj.string();
  f.w.Emit(root, Event{.type = "history"});
  EXPECT_TRUE(f.w.Roots().empty());
  EXPECT_TRUE(f.w.Note(root, "0000000000000000"));

  Seen other;
  auto a = f.w.Subscribe(root, f.seen.cb());
  auto b = f.w.Subscribe(root + "/./", other.cb());
  EXPECT_EQ(f.w.Roots(), std::vector<std::string>{fs::canonical(f.proj).string()});
  std::this_thread::sleep_for(100ms);
  // The watcher began with the film on disk, so that revision is not new to it.
  EXPECT_FALSE(f.w.Note(root, shaRev(f.proj / "film.html")));
  writeFile(f.proj / "x.txt", "x");
  ASSERT_TRUE(f.seen.waitFor(1, 1000ms));
  ASSERT_TRUE(other.waitFor(1, 1000ms));
  a();
  a();
  EXPECT_TRUE(f.w.Watching(root));
  b();
  EXPECT_FALSE(f.w.Watching(root));
  EXPECT_TRUE(f.w.Roots().empty());

  auto c = f.w.Subscribe(root, f.seen.cb());
  f.w.CloseAll();
  c();  // finds nothing
  EXPECT_TRUE(f.w.Roots().empty());
}

TEST(Watcher, MoveOntoAWatchedPathJoinsBothUnderOneNewWatcher) {
  Fixture f("move-a");
  fs::path dest = tempDir("watcher-move-b");
  writeFile(dest / "film.html", filmText(700));
  Seen there;
  f.watch();
  auto u2 = f.w.Subscribe(dest.string(), there.cb());
  f.w.Move(f.proj.string(), f.proj.string());
  f.w.Move("/nothing/watched/here", dest.string());
  EXPECT_EQ(f.w.Roots().size(), 2u);
  f.w.Move(f.proj.string(), dest.string());
  EXPECT_EQ(f.w.Roots(), std::vector<std::string>{fs::canonical(dest).string()});
  std::this_thread::sleep_for(100ms);
  writeFile(dest / "moved.txt", "m");
  writeFile(f.proj / "left.txt", "l");  // the old folder is no longer watched
  auto a = f.seen.untilPaths({"moved.txt"});
  for (const auto& e : f.seen.during(300ms)) a.push_back(e);
  EXPECT_EQ(pathsOf(a), std::set<std::string>{"moved.txt"});
  EXPECT_EQ(pathsOf(there.untilPaths({"moved.txt"})), std::set<std::string>{"moved.txt"});
  f.unsub();
  EXPECT_TRUE(f.w.Watching(dest.string()));
  u2();
  EXPECT_FALSE(f.w.Watching(dest.string()));
  fs::remove_all(dest);
}

TEST(Watcher, ALargeProjectIsPolledWithANotice) {
  Fixture f("large");
  for (int i = 0; i < 5000; i++) writeFile(f.proj / ("assets/f" + std::to_string(i / 100)) / (std::to_string(i) + ".txt"), "x");
  ::testing::internal::CaptureStderr();
  f.watch();
  std::this_thread::sleep_for(300ms);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Studio: watching " + fs::canonical(f.proj).string() + " by polling every 2s\n"),
            std::string::npos)
      << err;
  f.seen.during(0ms);
  writeFile(f.proj / "assets/f3/301.txt", "changed");
  ASSERT_TRUE(f.seen.waitFor(1, 3000ms));
  EXPECT_EQ(pathsOf(f.seen.during(200ms)), std::set<std::string>{"assets/f3/301.txt"});
}

}  // namespace
}  // namespace fw::studio
