#include "media/previews.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "filmorigin/media.h"
#include "media/fixtures_test.h"
#include "media/internal.h"

namespace fw::media {
namespace {

namespace fs = std::filesystem;
using testing::freshDir;
using testing::readText;
using testing::writeText;

// A render hook the test drives: each render reports its progress, then waits until the test lets
// it end (with success or failure) or its context ends.
struct Gate {
  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  int started = 0;
  bool open = false;
  bool fail = false;
  std::vector<std::string> outs;

  PreviewRender hook() {
    return [this](const Context& ctx, const fs::path&, int, const fs::path& out,
                  const std::function<void(double)>& progress, double, double, double) -> Status {
      progress(0.25);
      // Registered before the lock is taken and dropped after it is let go: the cancel runs it on
      // another task, which takes the lock.
      DoneHook hook = ctx.OnDone([this] {
        std::lock_guard<std::mutex> g(mu);
        cv.notify_all();
      });
      std::unique_lock<std::mutex> l(mu);
      ++started;
      outs.push_back(out.string());
      writeText(out, "part");
      cv.notify_all();
      cv.wait(l, [&] { return open || ctx.Done(); });
      if (ctx.Done()) return Fail(ErrCancelled);
      if (fail) return Fail("render failed");
      return {};
    };
  }
  void waitStarted(int n) {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return started >= n; }));
  }
  void let(bool failing) {
    std::lock_guard<std::mutex> l(mu);
    open = true;
    fail = failing;
    cv.notify_all();
  }
};

// Asks for the stretches until every one reaches `state` (a generous limit: the drain runs on its
// own task); the answers of the last ask.
std::vector<PreviewRange> waitAll(Previews& p, const fs::path& root, const std::vector<Pair>& asked,
                                  const std::string& state) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    auto got = p.Ensure(root, asked, 720, 30);
    if (std::all_of(got.begin(), got.end(), [&](const PreviewRange& r) { return r.State == state; }))
      return got;
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "never all " << state;
      return got;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PreviewRange waitFor(Previews& p, const fs::path& root, Pair r, const std::string& state) {
  auto got = waitAll(p, root, {r}, state);
  return got.empty() ? PreviewRange{} : got[0];
}

// Asks for the one stretch [0, 1] and waits until its render is under way.
void renderingOne(Previews& p, Gate& g, const fs::path& root) {
  p.Ensure(root, {{0, 1}}, 720, 30);
  g.waitStarted(1);
}

fs::path previewProject(const std::string& name) {
  fs::path root = freshDir("previews-" + name);
  writeText(root / "film.html", "<!doctype html><title>t</title>");
  writeText(root / "shots/a.html", "<!doctype html>");
  return root;
}

TEST(Previews, StretchesSnapOutwardToWholeFrames) {
  fs::path root = previewProject("snap");
  Gate g;
  Previews p(g.hook());
  auto got = p.Ensure(root, {{1.01, 2.02}, {1, 2}, {1.001, 1.002}, {2, 2}, {1, 2}}, 720, 30);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].A, 1);
  EXPECT_DOUBLE_EQ(got[0].B, 61.0 / 30);
  EXPECT_EQ(got[1].A, 1);
  EXPECT_EQ(got[1].B, 2);
  EXPECT_DOUBLE_EQ(got[2].A, 30.0 / 30);
  EXPECT_DOUBLE_EQ(got[2].B, 31.0 / 30);
  // A stretch asked twice: one key, one job.
  EXPECT_EQ(got[3].Key, got[1].Key);
  EXPECT_EQ(got[1].Key.size(), 20u);
  EXPECT_NE(got[0].Key, got[1].Key);
  g.waitStarted(1);
  g.let(false);
  waitAll(p, root, {{1.01, 2.02}, {1, 2}, {1.001, 1.002}}, "ready");
  std::lock_guard<std::mutex> l(g.mu);
  EXPECT_EQ(g.started, 3);
}

TEST(Previews, AJobWaitsIsMadeWithItsRatioAndIsReadyFromItsFile) {
  fs::path root = previewProject("states");
  Gate g;
  Previews p(g.hook());
  auto first = p.Ensure(root, {{0, 1}}, 720, 30);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].State == "waiting" || first[0].State == "making");
  g.waitStarted(1);
  PreviewRange making = p.Ensure(root, {{0, 1}}, 720, 30)[0];
  EXPECT_EQ(making.State, "making");
  ASSERT_TRUE(making.Ratio);
  EXPECT_EQ(*making.Ratio, 0.25);
  EXPECT_EQ(PreviewRangeJSON(making),
            R"({"a":0,"b":1,"key":")" + making.Key + R"(","state":"making","ratio":0.25})");
  // The render went to the part file; the finished one takes the key's name.
  fs::path done = filmorigin::PreviewDir(root) / (making.Key + ".mp4");
  EXPECT_EQ(g.outs[0], done.string() + ".part.mp4");
  g.let(false);
  PreviewRange ready = waitFor(p, root, {0, 1}, "ready");
  EXPECT_FALSE(ready.Ratio);
  EXPECT_EQ(PreviewRangeJSON(ready), R"({"a":0,"b":1,"key":")" + making.Key + R"(","state":"ready"})");
  EXPECT_TRUE(fs::exists(done));
  EXPECT_FALSE(fs::exists(g.outs[0]));
}

TEST(Previews, AStretchLeftOutIsCancelledAndAFailedOneStaysFailedUntilLeftOut) {
  fs::path root = previewProject("cancel");
  Gate g;
  Previews p(g.hook());
  renderingOne(p, g, root);
  // Another stretch alone: the render under way is cancelled, its part file removed, and it is
  // not reported failed; asked again it is queued anew.
  p.Ensure(root, {{3, 4}}, 720, 30);
  g.waitStarted(2);
  EXPECT_FALSE(fs::exists(g.outs[0]));
  g.let(true);
  waitFor(p, root, {3, 4}, "failed");
  EXPECT_FALSE(fs::exists(g.outs[1]));
  EXPECT_EQ(p.Ensure(root, {{3, 4}}, 720, 30)[0].State, "failed");
  {
    std::lock_guard<std::mutex> l(g.mu);
    g.fail = false;
  }
  auto again = p.Ensure(root, {{0, 1}}, 720, 30);
  EXPECT_NE(again[0].State, "failed");
  waitFor(p, root, {0, 1}, "ready");
  // Left out once, the failed stretch is queued anew.
  EXPECT_NE(p.Ensure(root, {{3, 4}}, 720, 30)[0].State, "failed");
  waitFor(p, root, {3, 4}, "ready");
}

TEST(Previews, KeysFollowTheFilmAndThePictureFilesOnly) {
  fs::path root = previewProject("keys");
  std::string print = ProjectPrint(root);
  EXPECT_EQ(print.size(), 40u);
  std::string key = PreviewKey(root, 720, print, 1, 2, 30);
  EXPECT_NE(PreviewKey(root, 1080, print, 1, 2, 30), key);
  EXPECT_NE(PreviewKey(root, 720, print, 1, 2, 25), key);
  // Sounds, subtitles, dot-named files, anything in .film and film.html itself leave the print.
  writeText(root / "assets/voice.MP3", "x");
  writeText(root / "captions.vtt", "x");
  writeText(root / ".notes", "x");
  writeText(root / ".film/cache/x.json", "x");
  writeText(root / "assets/.hidden/pic.png", "x");
  EXPECT_EQ(ProjectPrint(root), print);
  writeText(root / "film.html", "<!doctype html><title>u</title>");
  EXPECT_EQ(ProjectPrint(root), print);
  EXPECT_NE(PreviewKey(root, 720, print, 1, 2, 30), key);
  // A picture file, its size or its time changes it.
  writeText(root / "assets/pic.png", "x");
  std::string withPic = ProjectPrint(root);
  EXPECT_NE(withPic, print);
  struct utimbuf t {
    1000, 1000
  };
  ASSERT_EQ(::utime((root / "assets/pic.png").c_str(), &t), 0);
  EXPECT_NE(ProjectPrint(root), withPic);
}

TEST(Previews, LateStretchesAreRecordedOnlyWhenTheyChange) {
  fs::path root = previewProject("late");
  Gate g;
  g.let(false);
  Previews p(g.hook());
  fs::path late = filmorigin::PreviewDir(root) / "late.json";
  p.Ensure(root, {{1.01, 2.02}}, 720, 30);
  EXPECT_EQ(readText(late), "{\"ranges\":[[1.01,2.02]]}\n");
  struct utimbuf t {
    1000, 1000
  };
  ASSERT_EQ(::utime(late.c_str(), &t), 0);
  p.Ensure(root, {{1.01, 2.02}}, 720, 30);
  struct stat st;
  ASSERT_EQ(::stat(late.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000);
  EXPECT_EQ(KnownLate(root), (std::vector<Pair>{{1.01, 2.02}}));

  writeText(late, R"({"ranges":[[1,2],[3,2],[4],"x",[5,6,7],[7,8]]})");
  EXPECT_EQ(KnownLate(root), (std::vector<Pair>{{1, 2}, {7, 8}}));
  writeText(late, "not json");
  EXPECT_TRUE(KnownLate(root).empty());
  EXPECT_EQ(RangesJSON({}), "[]");
  EXPECT_EQ(RangesJSON({{0.1, 2}, {3, 4.5}}), "[[0.1,2],[3,4.5]]");
}

TEST(Previews, NamesSortByTheirUtf16Units) {
  // U+FF5E is one unit above the high surrogate of U+1F600, so it sorts after it, as in the browser.
  EXPECT_TRUE(unitsLess("\xF0\x9F\x98\x80", "\xEF\xBD\x9E"));
  EXPECT_FALSE(unitsLess("\xEF\xBD\x9E", "\xF0\x9F\x98\x80"));
  EXPECT_TRUE(unitsLess("B", "a"));
  EXPECT_TRUE(unitsLess("a", "ab"));
  EXPECT_FALSE(unitsLess("ab", "ab"));
}

TEST(Previews, TheShorterStageSideBecomesAtMostTheHeight) {
  EXPECT_NEAR(previewScale(1080, 1920, 720), 0.6667, 1e-4);
  EXPECT_EQ(previewScale(1080, 1920, 1080), 1);
  EXPECT_EQ(previewScale(1920, 1080, 1440), 1);
}

TEST(Previews, CloseCancelsTheRenderAndLaterRequestsAreServed) {
  fs::path root = previewProject("close");
  Gate g;
  Previews p(g.hook());
  renderingOne(p, g, root);
  p.Close();
  EXPECT_FALSE(fs::exists(g.outs[0]));
  g.let(false);
  waitFor(p, root, {0, 1}, "ready");
}

TEST(Previews, TheEngineRendersAStretchSilentlyWithItsShorterSideAtTheHeight) {
  fs::path root = previewProject("engine");
  writeText(
      root / "film.html",
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=640, "
      "height=360\"></head><body><section><iframe id=\"a\" src=\"shots/a.html#t=0,2\" at=\"0\"></iframe>"
      "</section></body></html>");
  writeText(
      root / "shots/a.html",
      "<!doctype html><html><body style=\"margin:0;background:#246\"><h1>Shot</h1><script>window.film = "
      "{ duration: 2, ready: Promise.resolve(), frame(t) {} };</script></body></html>");
  Previews p;
  PreviewRange r;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  do {
    r = p.Ensure(root, {{0.5, 1}}, 180, 30)[0];
    if (r.State != "waiting" && r.State != "making") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  ASSERT_EQ(r.State, "ready");
  fs::path out = filmorigin::PreviewDir(root) / (r.Key + ".mp4");
  ASSERT_TRUE(fs::exists(out));
  std::string facts = testing::shOut(
      "ffprobe -v error -show_entries stream=codec_type,width,height "
      "-show_entries format=duration -of compact '" +
      out.string() + "'");
  EXPECT_NE(facts.find("codec_type=video|width=320|height=180"), std::string::npos) << facts;
  EXPECT_EQ(facts.find("audio"), std::string::npos) << facts;
  auto at = facts.find("duration=");
  ASSERT_NE(at, std::string::npos) << facts;
  EXPECT_NEAR(std::stod(facts.substr(at + 9)), 0.5, 0.1) << facts;
  EXPECT_FALSE(fs::exists(out.string() + ".part.mp4"));
}

}  // namespace
}  // namespace fw::media
