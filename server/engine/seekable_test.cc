/*
 * Checks how a video is judged for seeking, how a clip's src becomes a file under the root, and
 * how copies are named, encoded and shared. The tests go from plain functions fed with tables to
 * ffmpeg runs on tiny generated clips, and last to a served folder opened in a real browser.
 * Copies land in the root's cache folder under copyBase plus an extension, so a test can tell
 * beforehand where one must appear.
 */
#include "engine/seekable.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "browser/browser.h"
#include "engine/seekable_internal.h"
#include "engine/testutil_test.h"
#include "filmserve/filmserve.h"

namespace fw::engine {
namespace {

namespace fs = std::filesystem;
using testing::FFmpeg;
using testing::TempDir;

// Key frames fall exactly every `gop` frames, since the smallest and largest distance are equal
// and scene cuts add none. At 30 fps a `gop` of 150 leaves five seconds between key frames, and 8
// about a quarter second.
void Video(const fs::path& out, int seconds, int gop, const std::string& size = "64x36") {
  FFmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=30:d=" + std::to_string(seconds), "-c:v", "libx264",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", std::to_string(gop), "-keyint_min",
          std::to_string(gop), "-sc_threshold", "0", out.string()});
}

TEST(Seekable, Facts) {
  struct AlphaCase {
    const char *pix, *views, *mode;
    bool want;
  } alpha[] = {{"yuva420p", "", "", true}, {"gbrap10le", "", "", true},  {"ya8", "", "", true},
               {"yuv420p", "", "1", true}, {"yuv420p", "0,1", "", true}, {"yuv420p", "0", "0", false},
               {"rgb24", "", "", false}};
  for (const auto& c : alpha) EXPECT_EQ(HasAlpha(c.pix, c.views, c.mode), c.want) << c.pix;

  // A quarter of the rate, rounded to the nearest: 30 / 4 = 7.5 gives 8, and 5 / 4 = 1.25 gives 1.
  EXPECT_EQ(keyInterval(30), 8);
  EXPECT_EQ(keyInterval(24), 6);
  EXPECT_EQ(keyInterval(5), 1);
  CopyNeedT h264{"slow", 30, 64, 36};
  auto args = copyEncoderArgs(h264);
  // With no B-frames (-bf 0) frames are stored in the order they are shown, so the copy cannot
  // itself be "reordered".
  EXPECT_EQ(args, (std::vector<std::string>{"-c:v", "libx264", "-preset", "superfast", "-crf", "16", "-g",
                                            "8", "-keyint_min", "8", "-bf", "0", "-pix_fmt", "yuv420p"}));
  CopyNeedT alphaNeed{"unplayable", 24, 64, 36, true};
  args = copyEncoderArgs(alphaNeed);
  // Transparency needs another encoder and a format with an alpha plane. The arguments are read by
  // position, so inserting one shifts these indexes.
  EXPECT_EQ(args[1], "libvpx-vp9");
  EXPECT_EQ(args[3], "yuva420p");
  EXPECT_EQ(args[15], "6");

  struct FitCase {
    int w, h, ww, wh;
    bool scaled;
  } fits[] = {{8000, 2000, 4096, 1024, true},
              {4097, 4097, 4096, 4096, true},
              {1920, 1080, 1920, 1080, false},
              {9000, 1, 4096, 2, true}};
  // 8000 columns shrink by 4096 / 8000 = 0.512, so 2000 rows become 1024. One row beside 9000
  // columns would shrink to nothing, yet comes out as 2, the smallest even side, as yuv420p needs.
  for (const auto& c : fits) {
    CopyNeedT n{"unplayable", 30, c.w, c.h};
    fitCopy(n);
    EXPECT_EQ(n.W, c.ww) << c.w << "x" << c.h;
    EXPECT_EQ(n.H, c.wh) << c.w << "x" << c.h;
    EXPECT_EQ(n.Scaled, c.scaled);
  }
}

TEST(Seekable, FilesOfClips) {
  fs::path root = TempDir("clips");
  fs::create_directories(root / "in");
  fs::create_directories(root.parent_path() / (root.filename().string() + "-out"));
  fs::path away = root.parent_path() / (root.filename().string() + "-out") / "far.mp4";
  (void)WriteFileAtomic(away, "x");
  fs::create_symlink(away, root / "link.mp4");
  struct Case {
    std::string page, src, want;  // want empty: skipped
    bool allowOutside = false;
  } cases[] = {
      {"film.html", "a#1.mp4", "/a#1.mp4"},
      {"film.html", "my clip?.mp4", "/my clip?.mp4"},
      {"film.html", "http://example.com/in/x.mp4", "/in/x.mp4"},
      {"film.html", "../x.mp4", "/x.mp4"},
      {"in/film.html", "../x.mp4", "/x.mp4"},
      {"in/film.html", "v.mp4", "/in/v.mp4"},
      {"film.html", "..\\x.mp4", ""},
      {"film.html", "link.mp4", ""},
      {"film.html", "link.mp4", "/link.mp4", true},
  };
  for (const auto& c : cases) {
    OutsideCheck outside;
    // With no check set the link is refused. With one that agrees, the result is the link's own
    // path under the root, not the path of its target.
    if (c.allowOutside) outside = [](const fs::path&) { return true; };
    auto f = videoFileOf(root, c.page, c.src, outside);
    if (c.want.empty()) {
      EXPECT_FALSE(f) << c.src;
    } else {
      ASSERT_TRUE(f) << c.src << ": " << f.error().text();
      // Names arrive already decoded, so "#" and "?" belong to the file name. As in a browser,
      // ".." cannot climb above the root: "../x.mp4" gives "/x.mp4" from film.html and
      // in/film.html alike.
      EXPECT_EQ(f->string(), root.string() + c.want) << c.src;
    }
  }

  (void)WriteFileAtomic(root / "in" / "film.html", R"(<!doctype html><html><head>
<meta name="viewport" content="width=320, height=180"></head><body>
<section>
  <video id="a" src="a%231.mp4"></video>
  <video id="b" src="../b.mp4#t=1,2" at="1"></video>
  <audio id="c" src="c.mp4" at="2"></audio>
  <video id="d" src="a%231.mp4" at="3"></video>
  <img id="e" src="e.png" at="4">
</section>
</body></html>
)");
  // In the page the src is still encoded: "a%231.mp4" names a#1.mp4, while "#t=1,2" is cut off as
  // a fragment. Audio and image are left out, and a file used twice is listed once.
  auto videos = FilmVideosWith(root, "in/film.html", nullptr);
  EXPECT_EQ(videos, (std::vector<fs::path>{root / "in" / "a#1.mp4", root / "b.mp4"}));
  EXPECT_TRUE(FilmVideosWith(root, "in/%zz.html", nullptr).empty());
  EXPECT_TRUE(FilmVideosWith(root, "missing.html", nullptr).empty());
  fs::remove_all(root);
  fs::remove_all(away.parent_path());
}

TEST(Seekable, KeyFramesASeekFindsBeforeTheirTime) {
  // Decode order: presentation time, decode time, key frame; times in frames of 1/30 s. With two
  // B-frames decoding runs two frames ahead.
  auto packets = [](std::vector<std::array<double, 3>> rows) {
    std::vector<PacketTime> out;
    for (auto [pts, dts, key] : rows) {
      PacketTime p{pts / 30, dts / 30, key != 0};
      if (std::isnan(dts)) p.Dts.reset();
      out.push_back(p);
    }
    return out;
  };
  double na = std::nan("");
  struct Case {
    const char* name;
    std::vector<PacketTime> packets;
    // What differs is how far a key frame's decode time runs ahead. At a constant rate it is 6 - 4
    // = 2 frames, the same as 0 - (-2) at the start; where the rate drops it is 104 - 100 = 4
    // against 96 - 94 = 2.
    bool misplaced;
  } cases[] = {
      {"no reordering", packets({{0, 0, 1}, {1, 1, 0}, {2, 2, 1}, {3, 3, 0}}), false},
      {"B-frames at a constant rate",
       packets({{0, -2, 1}, {3, -1, 0}, {1, 0, 0}, {2, 1, 0}, {5, 2, 0}, {4, 3, 0}, {6, 4, 1}, {7, 5, 0}}),
       false},
      // As x264 writes a video whose frames last two from frame 100 on: the key frame at 104 needs
      // four frames of delay where the stream opened with two.
      {"B-frames where the rate drops",
       packets(
           {{96, 94, 1}, {99, 95, 0}, {97, 96, 0}, {98, 97, 0}, {102, 98, 0}, {100, 99, 0}, {104, 100, 1}}),
       true},
      {"a key frame without a decode time", packets({{0, -2, 1}, {1, -1, 0}, {8, na, 1}}), false},
      {"nothing listed", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(MisplacedKeys(c.packets), c.misplaced) << c.name;

  fs::path root = TempDir("reordered");
  // A key frame every 6 frames keeps these videos from being slow, so only misplaced key frames
  // can call for a copy.
  std::vector<std::string> dense = {"-g", "6", "-x264-params", "b-adapt=0:bframes=2"};
  testing::VariableRateVideo(root / "vfr.mp4", dense);
  FFmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x36:r=30:d=3", "-c:v", "libx264", "-g", "6", "-x264-params",
          "b-adapt=0:bframes=2", "-pix_fmt", "yuv420p", (root / "cfr.mp4").string()});
  testing::VariableRateVideo(root / "plain.mp4", {"-g", "6", "-bf", "0"});
  auto need = seekNeed(ToolPaths{}, root / "vfr.mp4", false);
  ASSERT_TRUE(need) << "a copy even without the slow check";
  EXPECT_EQ(need->Why, "reordered");
  EXPECT_EQ(need->W, 160);
  // Neither cause is enough alone: cfr.mp4 has the B-frames at a constant rate, plain.mp4 the
  // changing rate without B-frames.
  EXPECT_FALSE(seekNeed(ToolPaths{}, root / "cfr.mp4", false));
  EXPECT_FALSE(seekNeed(ToolPaths{}, root / "cfr.mp4", true));
  EXPECT_FALSE(seekNeed(ToolPaths{}, root / "plain.mp4", true));
  fs::remove_all(root);
}

TEST(Seekable, SlowVideosGetOneSharedCopy) {
  fs::path root = TempDir("slow");
  Video(root / "slow.mp4", 30, 150);
  Video(root / "quick.mp4", 3, 8);
  auto need = SlowSeeking(ToolPaths{}, root / "slow.mp4");
  ASSERT_TRUE(need);
  EXPECT_EQ(*need, (CopyNeedT{"slow", 30, 64, 36}));
  EXPECT_FALSE(SlowSeeking(ToolPaths{}, root / "quick.mp4"));
  EXPECT_FALSE(SlowSeeking(ToolPaths{}, root / "missing.mp4"));

  // Two callers at once share one ffmpeg run.
  fs::path cache = seekCacheDir(root);
  fs::create_directories(cache);
  // copyBase leaves the extension off because it depends on the need: .mp4 for this H.264 copy,
  // .webm for one with transparency.
  fs::path copy = fs::path(copyBase(cache, root / "slow.mp4")->string() + ".mp4");
  CopyJobs jobs;
  int before = jobs.RunsStarted();
  std::string r1, r2;
  // Each thread writes a string of its own, read only after the joins. Both callers must hear
  // "made", whichever started the run.
  std::thread t1([&] { r1 = jobs.Join(Context(), ToolPaths{}, copy, root / "slow.mp4", *need); });
  std::thread t2([&] { r2 = jobs.Join(Context(), ToolPaths{}, copy, root / "slow.mp4", *need); });
  t1.join();
  t2.join();
  EXPECT_EQ(r1, "made");
  EXPECT_EQ(r2, "made");
  EXPECT_EQ(jobs.RunsStarted() - before, 1);
  EXPECT_EQ(testing::Probe(copy, "v:0", "codec_name"), "h264");

  // The found copy is taken by name; the slow check off copies nothing new; a cancelled caller
  // gets no copy.
  before = jobs.RunsStarted();
  // No browser is passed, so slow seeking is what earns a copy here. slow.mp4 is listed twice but
  // has one entry, and quick.mp4 has none.
  auto copies = BrowserCopies(Context(), jobs, ToolPaths{}, nullptr, "http://127.0.0.1:1", root, true,
                              nullptr, {root / "slow.mp4", root / "quick.mp4", root / "slow.mp4"});
  EXPECT_EQ(copies, (std::map<fs::path, fs::path>{{root / "slow.mp4", copy}}));
  EXPECT_EQ(jobs.RunsStarted(), before);
  Video(root / "slow2.mp4", 25, 150);
  EXPECT_TRUE(
      BrowserCopies(Context(), jobs, ToolPaths{}, nullptr, "", root, false, nullptr, {root / "slow2.mp4"})
          .empty());
  auto [ctx, cancel] = Context::WithCancel(Context());
  cancel();
  EXPECT_TRUE(
      BrowserCopies(ctx, jobs, ToolPaths{}, nullptr, "", root, true, nullptr, {root / "slow2.mp4"}).empty());

  // A changed source gets a new name; the old copy stays.
  auto oldBase = copyBase(cache, root / "slow.mp4");
  Video(root / "slow.mp4", 31, 150);
  EXPECT_NE(copyBase(cache, root / "slow.mp4"), oldBase);
  EXPECT_TRUE(fs::exists(copy));
  for (const auto& e : fs::directory_iterator(cache))
    EXPECT_EQ(e.path().string().find(".part-"), std::string::npos) << e.path();
  fs::remove_all(root);
}

}  // namespace
}  // namespace fw::engine

namespace fw::engine {
namespace {

TEST(Seekable, VideosTheBrowserCannotPlayGetAPlayableCopy) {
  fs::path root = TempDir("unplayable");
  // ProRes 4444 with an alpha plane, so the copy has to keep the transparency as well as become
  // playable.
  FFmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x36:r=24:d=1,format=yuva444p10le", "-c:v", "prores_ks",
          "-profile:v", "4444", (root / "alpha.mov").string()});
  Video(root / "plain.mp4", 1, 8);
  auto server = filmserve::Serve(root);
  ASSERT_TRUE(server) << server.error().text();
  auto b = browser::Launch(ToolsFromEnvironment());
  ASSERT_TRUE(b) << b.error().text();
  std::vector<fs::path> failed;
  CopyJobs jobs;
  auto copies = BrowserCopies(Context(), jobs, ToolPaths{}, b->get(), (*server)->Origin() + "/", root, false,
                              [&](const fs::path& f) { failed.push_back(f); },
                              {root / "alpha.mov", root / "plain.mp4"});
  (void)(*b)->Close();
  (void)(*server)->Close();
  ASSERT_EQ(copies.size(), 1u);
  // Checked before the lookup below, since operator[] on a map would add an empty path for a
  // missing key.
  ASSERT_TRUE(copies.count(root / "alpha.mov"));
  fs::path copy = copies[root / "alpha.mov"];
  EXPECT_EQ(copy.extension(), ".webm");
  EXPECT_EQ(copy.parent_path(), seekCacheDir(root));
  EXPECT_EQ(testing::Probe(copy, "v:0", "codec_name"), "vp9");
  EXPECT_TRUE(failed.empty());
  fs::remove_all(root);
}

}  // namespace
}  // namespace fw::engine
