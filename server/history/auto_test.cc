#include "history/auto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "history/saving.h"
#include "history/testutil_test.h"

namespace fw::history {
namespace {
using namespace std::chrono_literals;
using namespace testing;

// The studio's side with short times: saves through SaveVersion and records what was made.
struct Studio {
  Stores stores;
  std::mutex mu;  // guards made, working
  std::condition_variable cv;
  std::vector<std::string> made;  // "kind:commit" of each save that made a version
  std::atomic<bool> on{true};
  bool working = false;
  std::vector<std::string> roots;

  AutoConfig config() {
    AutoConfig c;
    c.On = [this] { return on.load(); };
    c.Working = [this](const std::string&) {
      std::lock_guard<std::mutex> l(mu);
      return working;
    };
    c.Roots = [this] {
      std::lock_guard<std::mutex> l(mu);
      return roots;
    };
    c.Save = [this](const std::string& root, std::string_view kind) -> Status {
      auto id = SaveVersion(stores, root, "", kind, nullptr);
      std::lock_guard<std::mutex> l(mu);
      made.push_back(std::string(kind) + ":" + id.value_or("error"));
      cv.notify_all();
      return {};
    };
    c.Idle = 150ms;
    c.Max = 2s;
    c.Poll = 50ms;
    return c;
  }
  bool waitFor(std::size_t n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, 60s, [&] { return made.size() >= n; });
  }
};

TEST(AutoVersions, OneChangeSavesAfterTheIdleTime) {
  TempDir t;
  Put(t.path / "film.html", film("<iframe id=\"a\" src=\"a.html#t=0,1\" at=\"0\"></iframe>\n"));
  Studio s;
  s.roots = {t.path.string()};
  AutoVersions autos(s.config());
  autos.Start();
  autos.Changed(t.path.string());
  ASSERT_TRUE(s.waitFor(1));
  EXPECT_TRUE(s.made[0].starts_with("auto:")) << s.made[0];
  EXPECT_EQ(rawGit(t.path, {"log", "-1", "--format=%s"}).out, "Auto-saved\n");

  // The assistant starts a turn on changed work: an "agent" version at the next pass; changes
  // during the turn arm no timer; its end saves "auto" (nothing changed, so no version).
  Put(t.path / "a.html", "new");
  {
    std::lock_guard<std::mutex> l(s.mu);
    s.working = true;
  }
  ASSERT_TRUE(s.waitFor(2));
  EXPECT_TRUE(s.made[1].starts_with("agent:")) << s.made[1];
  EXPECT_EQ(rawGit(t.path, {"log", "-1", "--format=%s"}).out, "Before agent's turn\n");
  autos.Changed(t.path.string());
  {
    std::lock_guard<std::mutex> l(s.mu);
    s.working = false;
  }
  ASSERT_TRUE(s.waitFor(3));
  EXPECT_EQ(s.made[2], "auto:");
  autos.Stop();
  EXPECT_EQ(s.made.size(), 3u);
}

TEST(AutoVersions, StoppingSavesNothingAndOffArmsNothing) {
  TempDir t;
  Put(t.path / "film.html", film(""));
  Studio s;
  s.roots = {t.path.string()};
  auto c = s.config();
  c.Idle = 1h;
  {
    AutoVersions autos(c);
    autos.Start();
    autos.Changed(t.path.string());
    autos.Stop();
    autos.Start();  // starts nothing after Stop
    autos.Changed(t.path.string());
  }
  EXPECT_TRUE(s.made.empty());
  EXPECT_NE(rawGit(t.path, {"rev-parse", "--verify", "-q", "HEAD"}).code, 0);
}

}  // namespace
}  // namespace fw::history
