/*
 * Exercises the alpha watch with ffmpeg itself and with shell scripts put in its place. Generated
 * PNG frames check the final verdict and the warning that comes while frames are still being sent.
 * The scripts force two endings that good frames would not: an early exit with a failure code, and
 * a process that only cancellation ends.
 */
#include "ffmpeg/clear.h"

#include <gtest/gtest.h>

#include <thread>

#include "ffmpeg/testutil_test.h"

namespace fw::ffmpeg {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Only the top left pixel takes the given alpha. The first colour value fits a byte because x ends
// at 31, giving 248.
std::string framePng(int i, int alphaAt00) {
  return Png(32, 24, [&](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(i * 20), 60,
                static_cast<std::uint8_t>(x == 0 && y == 0 ? alphaAt00 : 255)};
  });
}

TEST(AlphaWatch, Verdicts) {
  struct Case {
    const char* name;
    int frames;
    int thinFrame;     // the frame with one pixel at alpha 254, or -1
    std::string want;  // empty: no error
  } cases[] = {
      {"all opaque", 5, -1, ""},
      {"one pixel shows through in the last frame", 4, 3, "a pixel shows through in its last frames"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = AlphaWatch::Start(Context(), ToolPaths{});
    ASSERT_TRUE(w) << w.error().text();
    // 254 is the highest alpha that still counts as showing through, so the thin frame tests the
    // exact boundary.
    for (int i = 0; i < c.frames; i++) ASSERT_TRUE((*w)->Write(framePng(i, i == c.thinFrame ? 254 : 255)));
    auto st = (*w)->Finish(c.frames);
    EXPECT_EQ((*w)->Read(), c.frames);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().text();
      EXPECT_FALSE((*w)->Clear());
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.want);
      EXPECT_TRUE(st.error().Is(ErrShowsThrough));
      EXPECT_TRUE((*w)->Clear());
    }
    (*w)->Stop();  // after Finish: closes nothing twice, returns once the reader is done
    (*w)->Stop();
  }
}

// A picture of noise, too big to sit whole in ffmpeg's read buffer as real captures are.
std::string noisePng(int alphaAt00) {
  // The fixed seed gives the same noise on each run; the unsigned arithmetic wraps on overflow,
  // which the generator relies on.
  std::uint32_t seed = 12345;
  return Png(160, 120, [&](int x, int y) {
    seed = seed * 1664525 + 1013904223;
    return Rgba{static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
                static_cast<std::uint8_t>(seed >> 8),
                static_cast<std::uint8_t>(x == 0 && y == 0 ? alphaAt00 : 255)};
  });
}

TEST(AlphaWatch, ClearIsSeenWhileFramesStillCome) {
  auto w = AlphaWatch::Start(Context(), ToolPaths{});
  ASSERT_TRUE(w);
  // The image pipe knows a picture has ended when the next one begins.
  ASSERT_TRUE((*w)->Write(noisePng(0)));
  ASSERT_TRUE((*w)->Write(noisePng(255)));
  // The report arrives through the reader thread, so this polls for it, for about 2 s at most (200
  // times 10 ms).
  for (int i = 0; i < 200 && !(*w)->Clear(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The producer checks this before its next frame.
  EXPECT_TRUE((*w)->Clear());
}

TEST(AlphaWatch, WatchThatDiesCountsAsShowingThrough) {
  TempDir tmp;
  fs::create_directories(tmp.path / "bin");
  Script(tmp.path / "bin", "ffmpeg",
         "i=0\nwhile [ $i -lt 10 ]; do echo lavfi.signalstats.YMIN=255; i=$((i+1)); done\nexit 3\n");
  auto w = AlphaWatch::Start(Context(), ToolsIn(tmp.path / "bin"));
  ASSERT_TRUE(w);
  bool writeFailed = false;
  // The script never reads its input, and 256 KiB is more than a default Linux pipe holds, so a
  // write blocks until the script exits and then fails.
  std::string big(256 * 1024, 'x');
  for (int i = 0; i < 30; i++) {
    auto st = (*w)->Write(big);
    if (!st) {
      writeFailed = true;
      EXPECT_EQ(st.error().text(), "a pixel shows through (its alpha could not be read)");
      EXPECT_TRUE(st.error().Is(ErrShowsThrough));
      break;
    }
  }
  EXPECT_TRUE(writeFailed);
  // All ten reports say 255, so the verdict rests on the count and the exit code, not on a clear
  // pixel.
  auto st = (*w)->Finish(30);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "a pixel shows through (its alpha could not be read: 10 of 30 frames, exit 3)");
  EXPECT_TRUE(st.error().Is(ErrShowsThrough));
}

TEST(AlphaWatch, EndsWithItsContext) {
  TempDir tmp;
  fs::create_directories(tmp.path / "bin");
  Script(tmp.path / "bin", "ffmpeg", "exec sleep 300\n");
  auto [ctx, cancel] = Context::WithCancel(Context());
  auto w = AlphaWatch::Start(ctx, ToolsIn(tmp.path / "bin"));
  ASSERT_TRUE(w);
  cancel();
  auto st = (*w)->Finish(1);
  ASSERT_FALSE(st);
  // The kill gives 128 + 9 = 137, and readLoop stores codes above 128 as -1.
  EXPECT_EQ(st.error().text(), "a pixel shows through (its alpha could not be read: 0 of 1 frames, exit -1)");
  EXPECT_EQ(ShowsThrough("by 1.5s").text(), "a pixel shows through by 1.5s");
}

}  // namespace
}  // namespace fw::ffmpeg
