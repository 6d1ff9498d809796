#include "studio/internal.h"
#include "studio/watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <future>
#include <set>

#include "studio/hub.h"
#include "studio/watch_testing.h"

namespace fw::studio {
using routehost::Event;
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
                           milliseconds limit = milliseconds(60000)) {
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
    proj = TempDir("watcher-" + name);
    WriteFile(proj / "film.html", FilmText(640));
  }
  void watch() {
    unsub = w.Subscribe(proj.string(), seen.cb());
    ASSERT_TRUE(w.Ready(proj.string(), 60000ms));
  }
  // Writes a file that must be reported and waits for it: the events before it are those of what
  // was done before, so a test can tell that something gave no event without waiting out a window.
  std::vector<Event> upTo(const std::string& probe) {
    WriteFile(proj / probe, probe);
    return seen.untilPaths({probe});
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
      // A bring-in's copy carries the name it lands under.
      {"assets/.beach.mp4.4321.7.importing", true}, {"assets/new/.Trip.4321.12.importing", true},
      {"assets/.5.4321.7.importing", true},  {"assets/beach.4321.7.importing", false},
      {"assets/.beach.mp4.importing", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ignoredRel(c.rel), c.ignored) << c.rel;
}

TEST(Watcher, BurstsAreFlushedOnceAndStreamsAboutEverySecond) {
  Fixture f("bursts");
  f.watch();
  for (int i = 0; i < 3; i++) {
    WriteFile(f.proj / "film.html", FilmText(100 + i));
    std::this_thread::sleep_for(15ms);
  }
  std::string last = shaRev(f.proj / "film.html");
  auto evs = f.seen.until([&](const std::vector<Event>& e) { return !e.empty() && e.back().rev == last; });
  for (const auto& e : f.seen.during(300ms)) evs.push_back(e);
  EXPECT_EQ(count(evs, "film"), 1);
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs.back().rev, shaRev(f.proj / "film.html"));

  // A file changed every 50 ms for 2.5 s is flushed while the changes last (the wait never runs past
  // a second after a batch's first change), not only at the end, and far less often than it changes:
  // even a machine too busy to keep the pace leaves most changes inside one wait.
  int flushesWhileWriting = 0, writes = 50;
  for (int i = 0; i < writes; i++) {
    WriteFile(f.proj / "notes.txt", std::to_string(i));
    std::this_thread::sleep_for(50ms);
    flushesWhileWriting += count(f.seen.during(0ms), "files");
  }
  EXPECT_GE(flushesWhileWriting, 2);
  EXPECT_LE(flushesWhileWriting, writes / 2);
}

TEST(Watcher, ChangesRightAfterSubscribingAreAnnounced) {
  // Written before the watcher's thread may have its watches in place: the first walk finds them.
  Fixture f("early");
  f.unsub = f.w.Subscribe(f.proj.string(), f.seen.cb());
  WriteFile(f.proj / "film.html", FilmText(641));
  WriteFile(f.proj / "early.txt", "e");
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
  EXPECT_EQ(pathsOf(f.upTo("probe1.txt")), std::set<std::string>{"probe1.txt"});

  fs::create_directories(f.proj / "new/deep");
  WriteFile(f.proj / "new/deep/a.html", "a");
  WriteFile(f.proj / "new/b.png", "b");
  auto got = pathsOf(f.seen.untilPaths({"new/deep/a.html", "new/b.png"}));
  EXPECT_TRUE(got.count("new/deep/a.html"));
  EXPECT_TRUE(got.count("new/b.png"));
  EXPECT_FALSE(got.count("new"));

  ::chmod((f.proj / "new/b.png").c_str(), 0600);
  EXPECT_EQ(pathsOf(f.upTo("probe2.txt")), std::set<std::string>{"probe2.txt"});

  fs::remove_all(f.proj / "new");
  got = pathsOf(f.seen.untilPaths({"new"}));
  EXPECT_TRUE(got.count("new")) << got.size();
  // Nothing beneath the removed directory is watched any more: a new one of that name starts afresh.
  fs::create_directories(f.proj / "new");
  WriteFile(f.proj / "new/c.txt", "c");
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
  ASSERT_TRUE(f.w.Ready(root, 60000ms));
  // The watcher began with the film on disk, so that revision is not new to it.
  EXPECT_FALSE(f.w.Note(root, shaRev(f.proj / "film.html")));
  WriteFile(f.proj / "x.txt", "x");
  ASSERT_TRUE(f.seen.waitFor(1, 60000ms));
  ASSERT_TRUE(other.waitFor(1, 60000ms));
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
  fs::path dest = TempDir("watcher-move-b");
  WriteFile(dest / "film.html", FilmText(700));
  Seen there;
  f.watch();
  auto u2 = f.w.Subscribe(dest.string(), there.cb());
  f.w.Move(f.proj.string(), f.proj.string());
  f.w.Move("/nothing/watched/here", dest.string());
  EXPECT_EQ(f.w.Roots().size(), 2u);
  f.w.Move(f.proj.string(), dest.string());
  EXPECT_EQ(f.w.Roots(), std::vector<std::string>{fs::canonical(dest).string()});
  ASSERT_TRUE(f.w.Ready(dest.string(), 60000ms));
  WriteFile(f.proj / "left.txt", "l");  // the old folder is no longer watched
  WriteFile(dest / "moved.txt", "m");
  auto a = f.seen.untilPaths({"moved.txt"});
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
  for (int i = 0; i < 5000; i++) WriteFile(f.proj / ("assets/f" + std::to_string(i / 100)) / (std::to_string(i) + ".txt"), "x");
  ::testing::internal::CaptureStderr();
  f.watch();  // the switch to polling is part of the first walk
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Studio: watching " + fs::canonical(f.proj).string() + " by polling every 2s\n"),
            std::string::npos)
      << err;
  f.upTo("probe.txt");  // past what the first walk found just written
  WriteFile(f.proj / "assets/f3/301.txt", "changed");
  EXPECT_EQ(pathsOf(f.seen.untilPaths({"assets/f3/301.txt"})), std::set<std::string>{"assets/f3/301.txt"});
}

TEST(Watcher, AFilmLinkIsTheFilmOnlyWhileItLeadsIntoTheProject) {
  Fixture f("filmlink");
  WriteFile(f.proj / "cut" / "film.html", FilmText(700));
  fs::remove(f.proj / "film.html");
  fs::create_symlink("cut/film.html", f.proj / "film.html");
  f.watch();
  // A change of the file it leads to is a change of the film.
  WriteFile(f.proj / "cut" / "film.html", FilmText(701));
  std::string rev = shaRev(f.proj / "cut" / "film.html");
  auto isFilm = [&](const Event& e) { return e.type == "film" && e.rev == rev; };
  auto evs = f.seen.until([&](const std::vector<Event>& e) { return std::any_of(e.begin(), e.end(), isFilm); });
  EXPECT_TRUE(std::any_of(evs.begin(), evs.end(), isFilm));
  // Led out of the project, it is a missing film, whatever it leads to.
  fs::path outside = f.proj.string() + "-outside.html";
  WriteFile(outside, FilmText(702));
  fs::remove(f.proj / "film.html");
  fs::create_symlink(outside, f.proj / "film.html");
  evs = f.seen.until([](const std::vector<Event>& e) { return count(e, "film-missing") == 1; });
  EXPECT_EQ(count(evs, "film-missing"), 1);
  EXPECT_EQ(count(evs, "film"), 0);
  fs::remove(outside);
}

TEST(Watcher, OpeningAProjectSweepsWhatACrashLeftOfItsWrites) {
  Fixture f("sweep");
  WriteFile(f.proj / "shots" / "a.html.0123abcd.tmp", "half");
  fs::last_write_time(f.proj / "shots" / "a.html.0123abcd.tmp",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  f.watch();
  EXPECT_FALSE(fs::exists(f.proj / "shots" / "a.html.0123abcd.tmp"));
}

TEST(Watcher, AFolderThatCameBackIsWatchedAfreshForANewSubscriber) {
  Fixture f("comeback");
  f.watch();
  fs::path away = f.proj.string() + "-away";
  fs::rename(f.proj, away);
  auto evs = f.seen.until([](const std::vector<Event>& e) { return count(e, "gone") == 1; });
  EXPECT_EQ(count(evs, "gone"), 1);
  fs::rename(away, f.proj);
  Seen later;
  auto u = f.w.Subscribe(f.proj.string(), later.cb());
  ASSERT_TRUE(f.w.Ready(f.proj.string(), 60000ms));
  WriteFile(f.proj / "back.txt", "b");
  EXPECT_TRUE(pathsOf(later.untilPaths({"back.txt"})).count("back.txt"));
  // The first subscriber shares the fresh watcher.
  EXPECT_TRUE(pathsOf(f.seen.untilPaths({"back.txt"})).count("back.txt"));
  u();
}

TEST(Watcher, TheLastHandleMayGoOnTheFoldersOwnTask) {
  // The folder is freed only once its tasks have ended: its `send` (which it owns) is destroyed
  // with it, and that is what the test waits for.
  fs::path proj = TempDir("watcher-own-task");
  WriteFile(proj / "film.html", FilmText(640));
  struct Probe {
    std::mutex mu;
    std::condition_variable cv;
    bool freed = false;
  };
  auto probe = std::make_shared<Probe>();
  struct Tell {
    std::shared_ptr<Probe> p;
    ~Tell() {
      std::lock_guard<std::mutex> l(p->mu);
      p->freed = true;
      p->cv.notify_all();
    }
  };
  std::shared_ptr<Folder> held;
  std::promise<void> ready;
  std::shared_future<void> isReady = ready.get_future().share();
  std::shared_ptr<Tell> tell(new Tell{probe});
  std::atomic<bool> dropped{false};
  held = Folder::watchFolder(proj.string(), [tell, isReady, &held, &dropped](const Event&) {
    isReady.wait();
    if (!dropped.exchange(true)) held.reset();  // the last handle, on the folder's own task
  });
  tell.reset();
  ready.set_value();
  WriteFile(proj / "x.txt", "x");
  {
    std::unique_lock<std::mutex> l(probe->mu);
    EXPECT_TRUE(probe->cv.wait_for(l, 60000ms, [&] { return probe->freed; }));
  }
  EXPECT_TRUE(dropped.load());
  fs::remove_all(proj);
}

}  // namespace
}  // namespace fw::studio
