// The render's start: the browsers it starts and the video copies it makes while its first parts draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "engine/render.h"
#include "engine/seekable.h"
#include "engine/seekable_internal.h"
#include "engine/testutil_test.h"

namespace fw::engine {
namespace {

namespace fs = std::filesystem;
using testing::FFmpeg;
using testing::TempDir;

void writeFilm(const fs::path& dir, const std::string& clips) {
  (void)WriteFileAtomic(dir / "film.html",
                        "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                        "<meta name=\"viewport\" content=\"width=160, height=90\">\n"
                        "</head>\n<body>\n<section>\n" +
                            clips + "</section>\n</body>\n</html>\n");
}

// A 64x36 H.264 video of `seconds` at 30 fps with one key frame: slow to seek.
void slowVideo(const fs::path& out, int seconds, const std::string& codec = "libx264") {
  FFmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x36:r=30:d=" + std::to_string(seconds), "-c:v", codec,
          "-pix_fmt", "yuv420p", "-g", "300", out.string()});
}

// The steps a render of the folder reported, with its result.
struct Steps {
  std::vector<std::string> all;
  long count(const std::string& s) const { return std::count(all.begin(), all.end(), s); }
  long ready() const {
    return std::count_if(all.begin(), all.end(), [](const std::string& s) { return s.ends_with(" ready"); });
  }
};

Steps render(const fs::path& dir, int workers, int pages = 1) {
  Steps steps;
  std::mutex mu;  // guards steps: the render reports from several tasks
  RenderOpts o;
  o.Out = (dir / "out.mp4").string();
  o.Workers = workers;
  o.PagesPerBrowser = pages;
  o.Silent = true;
  o.Step = [&](const std::string& s) {
    std::lock_guard<std::mutex> l(mu);
    steps.all.push_back(s);
  };
  auto r = RenderWith(dir.string(), o);
  EXPECT_TRUE(r) << r.error().text();
  return steps;
}

TEST(RenderStart, EveryBrowserStartedDrawsAPart) {
  fs::path dir = TempDir("start-browsers");
  fs::create_directories(dir / "shots");
  (void)WriteFileAtomic(dir / "shots" / "a.html", testing::AnimatedPage("#203060", 5));
  struct Case {
    std::string clips;
    int workers;
    long drawing;
    int pages = 1;  // asked of each browser
    long browsers = drawing;
  } cases[] = {
      // 3 frames in all: more workers asked for than frames.
      {"  <iframe id=\"a\" src=\"shots/a.html#t=0,0.1\"></iframe>\n", 4, 3},
      // The page's own length, which film.html does not give: the browsers start for the workers asked.
      {"  <iframe id=\"a\" src=\"shots/a.html\"></iframe>\n", 2, 2},
      // The default for a short film, from the length film.html gives.
      {"  <iframe id=\"a\" src=\"shots/a.html#t=0,0.5\"></iframe>\n", 0, 1},
      // Two pages of each browser, the film's length known or not.
      {"  <iframe id=\"a\" src=\"shots/a.html#t=0,1\"></iframe>\n", 2, 4, 2, 2},
      {"  <iframe id=\"a\" src=\"shots/a.html\"></iframe>\n", 2, 4, 2, 2},
      // 3 frames: three pages, two of them the first browser's.
      {"  <iframe id=\"a\" src=\"shots/a.html#t=0,0.1\"></iframe>\n", 2, 3, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.clips << c.workers << " browsers, " << c.pages << " pages each");
    writeFilm(dir, c.clips);
    Steps s = render(dir, c.workers, c.pages);
    EXPECT_EQ(s.ready(), c.drawing);
    EXPECT_EQ(s.count("browser launched"), c.browsers);
  }
  fs::remove_all(dir);
}

TEST(RenderStart, AVideoCopyIsMadeBeforeTheFilmOpensOnce) {
  fs::path dir = TempDir("start-copy");
  slowVideo(dir / "v.mp4", 4);
  writeFilm(dir, "  <video id=\"v\" src=\"v.mp4#t=1,3.5\"></video>\n");
  Steps s = render(dir, 1);
  EXPECT_EQ(s.count("film opened"), 1);
  auto copy = copyBase(seekCacheDir(dir), dir / "v.mp4");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(fs::exists(copy->string() + ".mp4"));
  fs::remove_all(dir);
}

// A render of the folder on `workers` browsers of one page each whose video copy is held until
// `times` steps ending in `letGo` are told: the copy's ffmpeg (it alone encodes with the superfast
// preset) waits for a gate the last of them opens, for at most a minute. Each step told is also written as a
// file of its name in the folder told/, for pages that wait for one.
struct HeldRender {
  Result<RenderResult> result = Fail(Error("not rendered"));
  std::vector<std::string> steps;
  // Where step `s` stands among the steps told; past their end when it was never told.
  long at(const std::string& s) const { return std::find(steps.begin(), steps.end(), s) - steps.begin(); }
};

HeldRender renderHeld(const fs::path& dir, int workers, const std::string& letGo, int times = 1) {
  fs::path gate = dir / "gate", ffmpeg = dir / "ffmpeg";
  fs::remove(gate);
  EXPECT_TRUE(WriteFileAtomic(ffmpeg,
                              "#!/bin/sh\ncase \" $* \" in *\" superfast \"*)\n  i=0\n  while [ ! -e '" +
                                  gate.string() +
                                  "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done;;\nesac\n"
                                  "exec ffmpeg \"$@\"\n",
                              0755));
  fs::create_directories(dir / "told");
  HeldRender held;
  std::mutex mu;  // guards held.steps and told: the render reports from several tasks
  int told = 0;
  RenderOpts o;
  o.Tools.Ffmpeg = ffmpeg.string();
  o.Out = (dir / "out.mp4").string();
  o.Workers = workers;
  o.PagesPerBrowser = 1;
  o.Silent = true;
  o.Step = [&](const std::string& s) {
    std::lock_guard<std::mutex> l(mu);
    held.steps.push_back(s);
    if (s.ends_with(letGo) && ++told == times) (void)WriteFileAtomic(gate, "", 0644);
    (void)WriteFileAtomic(dir / "told" / s, "", 0644);
  };
  held.result = RenderWith(dir.string(), o);
  return held;
}

// The frames of the first 24 film frames of a clip of seconds 3 to 3.8 of the variable-rate video:
// frames 90 to 99, then from frame 100 on each for two film frames.
std::vector<int> clipFrames() {
  std::vector<int> want;
  for (int j = 0; j < 24; j++) want.push_back(90 + j < 100 ? 90 + j : 100 + (90 + j - 100) / 2);
  return want;
}

// A film of a page of `pageSeconds`, then seconds 3 to 3.8 of a variable-rate video (frames 90 to
// 99, then from frame 100 on each for two film frames), then a page of a second, in a new folder.
fs::path videoBetweenPages(const std::string& name, int pageSeconds) {
  fs::path dir = TempDir(name);
  fs::create_directories(dir / "shots");
  (void)WriteFileAtomic(dir / "shots" / "a.html", testing::AnimatedPage("#203060", 5));
  testing::VariableRateVideo(dir / "v.mp4");
  writeFilm(dir, Sprintf("  <iframe id=\"a\" src=\"shots/a.html#t=0,%d\"></iframe>\n"
                         "  <video id=\"v\" src=\"v.mp4#t=3,3.8\" at=\"%d\" style=\"left: 0px; top: 0px; "
                         "width: 160px; height: 90px\"></video>\n"
                         "  <iframe id=\"b\" src=\"shots/a.html#t=0,1\" at=\"%d.8\"></iframe>\n",
                         pageSeconds, pageSeconds, pageSeconds));
  return dir;
}

// The copy of a video between two page clips is held back until the parts that do not need it have
// begun to draw (its ffmpeg waits for a gate their "ready" opens): the parts of the pages before and after
// the video do not wait for the copy, and the video's frames are still the copy's frames at their times, also
// in a part that begins inside the video.
TEST(RenderStart, PagesDrawWhileTheVideoCopyIsMade) {
  fs::path dir = videoBetweenPages("start-early", 1);
  std::vector<int> want = clipFrames();
  struct Case {
    int workers;
    std::vector<std::string> before, after;  // parts ready before the copy is made, and after
  } cases[] = {
      // The second part settles on frames of the video.
      {2, {"part-0 ready"}, {"part-1 ready"}},
      // The third settles on the page after the video.
      {3, {"part-0 ready", "part-1 ready", "part-2 ready"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workers);
    fs::remove_all(dir / ".film");
    // The gate opens once every part that does not wait for the copy is ready, so none of them
    // races the copy on a loaded machine.
    HeldRender held = renderHeld(dir, c.workers, " ready", static_cast<int>(c.before.size()));
    auto& r = held.result;
    ASSERT_TRUE(r) << r.error().text();
    long made = held.at("copies made");
    ASSERT_LT(made, static_cast<long>(held.steps.size()));
    for (const auto& s : c.before) EXPECT_LT(held.at(s), made) << s;
    for (const auto& s : c.after) EXPECT_GT(held.at(s), made) << s;
    std::vector<int> numbers = testing::FrameNumbers(r->Out);
    ASSERT_EQ(numbers.size(), 84u);
    EXPECT_EQ(std::vector<int>(numbers.begin() + 30, numbers.begin() + 54), want);
  }
  fs::remove_all(dir);
}

// A page whose part begins on the video while its copy is held draws the later half of a page
// part first (the copy is let go only once it has), and then its own part, the video's frames
// right.
TEST(RenderStart, APageWaitingForTheCopyDrawsAPagePartFirst) {
  // Frames 0 to 59 a page, 60 to 83 the video, 84 to 113 a page: the third of three parts begins
  // at frame 76, on the video.
  fs::path dir = videoBetweenPages("start-share", 2);
  HeldRender held = renderHeld(dir, 3, " shared");
  auto& r = held.result;
  ASSERT_TRUE(r) << r.error().text();
  long made = held.at("copies made");
  ASSERT_LT(made, static_cast<long>(held.steps.size()));
  // Taken from the first part while that was still drawing, not once it was done.
  EXPECT_LT(held.at("part-3 shared"), held.at("part-0 drawn"));
  EXPECT_LT(held.at("part-3 shared"), made);
  EXPECT_GT(held.at("part-2 ready"), made);
  std::vector<int> numbers = testing::FrameNumbers(r->Out);
  ASSERT_EQ(numbers.size(), 114u);
  EXPECT_EQ(std::vector<int>(numbers.begin() + 60, numbers.begin() + 84), clipFrames());
  fs::remove_all(dir);
}

// A page that shares while the copy it waits for is made ends that share once the copy is made and
// begins its own part; the rest of the share goes whole to the next page free. Of three parts, the
// third (frames 76 to 113) begins on the video: its page takes the later half, frames 93 to 113 of
// the last clip, which shows its frame numbers as the video does. That clip draws its frames from
// 0.4 s on (frame 96) once the copy is made, and from 0.5 s on once the third part's page has begun
// its own part: a page that drew the share to its end would wait for itself, give up after 15 s
// and show 255.
TEST(RenderStart, AShareEndsOnceTheCopyItsPageWaitedForIsMade) {
  fs::path dir = videoBetweenPages("start-cut", 2);
  (void)WriteFileAtomic(dir / "shots" / "n.html", R"(<!doctype html><html>
<body style="margin: 0; display: flex; height: 100vh; background: #000">
<div style="flex: 1"></div><div style="flex: 1"></div><div style="flex: 1"></div><div style="flex: 1"></div>
<div style="flex: 1"></div><div style="flex: 1"></div><div style="flex: 1"></div><div style="flex: 1"></div>
<script>
const bits = [...document.querySelectorAll('div')];
const told = (step, polls) => fetch('../told/' + step, { cache: 'no-store' }).then((r) => r.ok, () => false)
  .then((ok) => ok || (polls > 0 && new Promise((later) => setTimeout(() => later(told(step, polls - 1)), 20))));
let gaveUp = false;
window.film = { duration: 1, ready: Promise.resolve(), async frame(t) {
  if (t >= 0.4) await told('copies made', 3000);
  if (t >= 0.5 && !gaveUp) gaveUp = !(await told('part-2 ready', 750));
  const n = gaveUp ? 255 : Math.round(t * 30);
  bits.forEach((b, i) => { b.style.background = (n >> i) & 1 ? '#fff' : '#000'; });
} };
</script></body></html>)");
  auto read = ReadFile(dir / "film.html");
  ASSERT_TRUE(read);
  std::string film = *read;
  film.replace(film.find("shots/a.html#t=0,1"), 18, "shots/n.html#t=0,1");
  ASSERT_TRUE(WriteFileAtomic(dir / "film.html", film));
  HeldRender held = renderHeld(dir, 3, "part-3 shared");
  auto& r = held.result;
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_LT(held.at("part-3 shared"), held.at("copies made"));
  std::vector<int> numbers = testing::FrameNumbers(r->Out);
  ASSERT_EQ(numbers.size(), 114u);
  EXPECT_EQ(std::vector<int>(numbers.begin() + 60, numbers.begin() + 84), clipFrames());
  std::vector<int> last(30);
  for (int j = 0; j < 30; j++) last[j] = j;
  EXPECT_EQ(std::vector<int>(numbers.begin() + 84, numbers.end()), last);
  fs::remove_all(dir);
}

TEST(Seekable, KnownCopiesLeaveToTheBrowserWhatOnlyItCanJudge) {
  fs::path root = TempDir("known");
  slowVideo(root / "slow.mp4", 4);
  slowVideo(root / "other.mkv", 4, "mpeg4");
  CopyJobs jobs;
  int before = jobs.RunsStarted();
  auto copies =
      KnownCopies(Context(), jobs, ToolPaths{}, root, true, {root / "slow.mp4", root / "other.mkv"});
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[root / "slow.mp4"],
            fs::path(copyBase(seekCacheDir(root), root / "slow.mp4")->string() + ".mp4"));
  EXPECT_EQ(jobs.RunsStarted() - before, 1);
  // What the copies judge alone is what a render leaves to them while its pages draw.
  EXPECT_TRUE(JudgedByFile(ToolPaths{}, root / "slow.mp4"));
  EXPECT_FALSE(JudgedByFile(ToolPaths{}, root / "other.mkv"));
  EXPECT_TRUE(JudgedByFile(ToolPaths{}, root / "missing.mp4"));
  // Without the check for slow seeking the same video needs none.
  fs::remove_all(seekCacheDir(root));
  EXPECT_TRUE(KnownCopies(Context(), jobs, ToolPaths{}, root, false, {root / "slow.mp4"}).empty());
  fs::remove_all(root);
}

}  // namespace
}  // namespace fw::engine
