/*
 * Checks the frame, lane, placement, fade and naming functions against tables of inputs and
 * expected results, and the grouping and labelling of timeline rows from nle/rows.h. Results are
 * compared exactly, without a tolerance, which works because the code rounds to six decimals or
 * computes the same quotient as the table. The tests share no state and can run in any order.
 */
#include "nle/arith.h"

#include <gtest/gtest.h>

#include <cmath>

#include "nle/internal.h"
#include "nle/rows.h"

namespace fw::nle {
namespace {

using filmdoc::FilmBox;

TEST(NleArith, RatesAndFrames) {
  // Both sides reach the rate by the same division, 30000 / 1001 for 29.97, so the doubles are
  // equal. The 24.5 row shows a half rounding up to a timebase of 25.
  const std::pair<double, NleRate> rates[] = {
      {23.976, {24, true, 24000.0 / 1001}},
      {29.97, {30, true, 30000.0 / 1001}},
      {59.94, {60, true, 60000.0 / 1001}},
      {24, {24, false, 24}},
      {24.5, {25, false, 25}},
      {25, {25, false, 25}},
      {0.2, {1, false, 1}},
      {0, {1, false, 1}},
  };
  for (auto [fps, want] : rates) EXPECT_EQ(NleRateOf(fps), want) << fps;
  NleRate pal = NleRateOf(25);
  // 0.02 s is half a frame at 25 fps and rounds up to 1; minus half a frame also rounds up, to 0.
  EXPECT_EQ(ToFrame(0.02, pal), 1);
  EXPECT_EQ(ToFrame(-0.02, pal), 0);
  EXPECT_EQ(ToFrame(std::nan(""), pal), 0);
  // A span between frames starts where the film shows it first: 1.01 s after frame 25 (1.00 s), on 26.
  EXPECT_EQ(FrameSpan(1.01, 2.03, pal), (std::pair<std::int64_t, std::int64_t>{26, 51}));
  // Cuts the editor stored at the millisecond nearest their frame fall on that frame in the
  // exported timelines, as the film shows them, also where the millisecond lies past the frame.
  for (double fps : {23.976, 24.0, 25.0, 29.97, 30.0, 60.0}) {
    NleRate r = NleRateOf(fps);
    for (std::int64_t cut : {7, 29, 59, 1799}) {
      // Frame 7 at 24 fps lies at 291.67 ms and is stored as 0.292 s, which is 7.008 frames.
      // Plainly taking the next whole frame would give 8.
      double at = std::round(static_cast<double>(cut) * 1000 / r.Fps) / 1000;
      double end = std::round(static_cast<double>(cut + 12) * 1000 / r.Fps) / 1000;
      EXPECT_EQ(FrameSpan(at, end, r), (std::pair<std::int64_t, std::int64_t>{cut, cut + 12}))
          << fps << " fps, cut at frame " << cut << " stored as " << at;
    }
  }
  EXPECT_EQ(ToFrame(10, NleRateOf(29.97)), 300);  // 299.7 frames of the exact rate

  EXPECT_EQ(AllocateLanes({{0, 10}, {10, 20}, {5, 15}}), (std::vector<int>{0, 0, 1}));
  // Taken by Start, 0-10 gets lane 0 and 0-3 lane 1. Then 5-15 fits after 3 in lane 1, and 10-20
  // after 10 in lane 0; the result is listed in the input's order.
  EXPECT_EQ(AllocateLanes({{5, 15}, {0, 10}, {10, 20}, {0, 3}}), (std::vector<int>{1, 0, 0, 1}));
  EXPECT_TRUE(AllocateLanes({}).empty());
  EXPECT_EQ(round6(-0.0000001), 0);
  // EXPECT_EQ holds for -0 against 0, so the sign needs its own check.
  EXPECT_FALSE(std::signbit(round6(-0.0000001)));
  EXPECT_EQ(round6(1.23456789), 1.234568);
}

TEST(NleArith, Placement) {
  struct Case {
    const char* name;
    std::optional<FilmBox> box;
    double w0, h0;
    Contain want;
  };
  // The box 960 wide gets the height 960 * 1080 / 1920 = 540. Its centre is then 480 pixels right
  // of and 270 above the stage's, which is 480 / 1920 = 0.25 and -270 / 1080 = -0.25.
  const Case cases[] = {
      {"4K without a box", std::nullopt, 3840, 2160, {"motion", 50, 0, 0}},
      {"its own size", std::nullopt, 1920, 1080, {"none", 0, 0, 0}},
      {"a box of w 960 at 960, 0",
       FilmBox{960, 0, 960, std::nullopt, std::nullopt},
       1920,
       1080,
       {"motion", 50, 0.25, -0.25}},
      {"rotated by 1", FilmBox{0, 0, std::nullopt, std::nullopt, 1.0}, 1920, 1080, {"bake", 0, 0, 0}},
      {"rotated by 1e-7", FilmBox{0, 0, std::nullopt, std::nullopt, 1e-7}, 1920, 1080, {"none", 0, 0, 0}},
      {"unknown size", std::nullopt, 0, 1080, {"bake", 0, 0, 0}},
      {"contained by height", FilmBox{0, 0, 1920, 540, std::nullopt}, 1920, 1080, {"motion", 50, 0, -0.25}},
  };
  for (const Case& c : cases) {
    Contain got = ContainMotion(1920, 1080, c.box, c.w0, c.h0);
    EXPECT_EQ(got.Mode, c.want.Mode) << c.name;
    EXPECT_EQ(got.Scale, c.want.Scale) << c.name;
    EXPECT_EQ(got.H, c.want.H) << c.name;
    EXPECT_EQ(got.V, c.want.V) << c.name;
    for (double x : {got.Scale, got.H, got.V})
      EXPECT_FALSE(x == 0 && std::signbit(x)) << c.name;  // zeros are +0
  }
  Rect r = PictureRect("still", 1920, 1080, FilmBox{10, 20, std::nullopt, 540, 30}, 800, 600);
  EXPECT_EQ(r.W, 720);
  EXPECT_EQ(r.H, 540);
  EXPECT_EQ(r.R, 30);
  // A source size of 0 by 0 is replaced by the stage's, so no division by zero arises.
  Rect stage = PictureRect("still", 1920, 1080, std::nullopt, 0, 0);
  EXPECT_EQ(stage.W, 1920);
  EXPECT_EQ(stage.H, 1080);
}

TEST(NleArith, Fades) {
  NleRate pal = NleRateOf(25);
  using L = std::vector<NleLevel>;
  EXPECT_EQ(FadeKeyframes(100, 1, pal, {1, 1}), (L{{0, 0}, {25, 1}, {75, 1}, {100, 0}}));
  // Half a second is 12.5 frames and rounds up to 13, so the fade-out starts at 87.
  EXPECT_EQ(FadeKeyframes(100, 1, pal, {0, 0.5}), (L{{0, 1}, {87, 1}, {100, 0}}));
  EXPECT_EQ(FadeKeyframes(100, 1, pal, {4, 4}), (L{{0, 0}, {100, 1}}));
  // Both fades take 25 of the 50 frames and share the keyframe at 25.
  EXPECT_EQ(FadeKeyframes(50, 0.5, pal, {1, 1}), (L{{0, 0}, {25, 0.5}, {50, 0}}));
  // A level above 1 is kept and merely rounded to six decimals.
  EXPECT_EQ(FadeKeyframes(100, 2.1234567, pal, {0, 0}), (L{{0, 2.123457}}));
}

TEST(NleArith, Names) {
  const std::pair<const char*, const char*> exts[] = {{"/a/b/Clip.MP4", "mp4"},
                                                      {"C:\\x\\y.Tar.GZ", "gz"},
                                                      {"/a/.env", ""},
                                                      {"/a.b/c", ""},
                                                      {"x.", ""},
                                                      {"", ""}};
  for (auto [path, want] : exts) EXPECT_EQ(extOf(path), want) << path;
  // Only "/" separates folders for stemOf, so the backslash stays in the stem, whereas extOf also
  // splits at a backslash.
  const std::pair<const char*, const char*> stems[] = {
      {"assets/a.b.c", "a.b"},  {"assets/clip.mp4", "clip"}, {"a.", "a."}, {".env", ""},
      {"dir\\x.png", "dir\\x"}, {"plain", "plain"}};
  for (auto [src, want] : stems) EXPECT_EQ(stemOf(src), want) << src;
  std::string hundred(100, 'x');
  // In the last row the emoji takes two UTF-16 units, 81 in all; the cut at 80 halves the pair,
  // and U+FFFD stands for the half left.
  const std::pair<std::string, std::string> safe[] = {
      {"a:b*c", "a b c"},
      {"a:*?b", "a b"},
      {"  ", "clip"},
      {"", "clip"},
      {hundred, std::string(80, 'x')},
      {"a\tb\u3000c", "a b c"},
      {" <x> ", "x"},
      {std::string(79, 'x') + "\U0001F600", std::string(79, 'x') + "\uFFFD"},
  };
  for (const auto& [in, want] : safe) EXPECT_EQ(safeStem(in), want) << in;
}

TEST(NleRows, LayersKindsAndBadges) {
  auto rows = LayerBlocks({{"a", 0, 1000}, {"b", 1000, 2000}, {"c", 1001, 1500}});
  // An assertion, since the lines below index the second row.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].size(), 2u);
  EXPECT_EQ(rows[1][0].ID, "c");
  // An overlap of 1 still shares a row; an overlap of 2, in the next check, opens another.
  EXPECT_EQ(LayerBlocks({{"a", 0, 1000}, {"b", 999, 2000}}).size(), 1u);
  EXPECT_EQ(LayerBlocks({{"a", 0, 1000}, {"b", 998, 2000}}).size(), 2u);
  EXPECT_TRUE(LayerBlocks({}).empty());

  // Pages alone make "mg"; one picture among them turns the track into "video".
  EXPECT_EQ(TrackKind({{"a.html"}, {"shots/b.htm"}}), "mg");
  EXPECT_EQ(TrackKind({{"a.html"}, {"b.png"}}), "video");
  EXPECT_EQ(TrackKind({{"a.mp4", true}, {"b.mp3"}}), "audio");
  EXPECT_EQ(TrackKind({{"a.mp4"}, {"b.mp4"}}), "video");
  EXPECT_EQ(TrackKind({}), "video");

  using S = std::vector<std::string>;
  // Video rows are numbered from the last one up and audio rows from the first one down. The "mg"
  // row has its own count and takes no number from the video rows.
  EXPECT_EQ(RowBadges({"mg", "video", "video", "audio", "audio"}), (S{"P1", "V2", "V1", "A1", "A2"}));
  EXPECT_EQ(RowBadges({"video", "mg", "video"}), (S{"V2", "P1", "V1"}));
}

}  // namespace
}  // namespace fw::nle
