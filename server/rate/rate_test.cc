#include "rate/rate.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fw::rate {
namespace {

TEST(ExactRate, NtscRatesBecomeFractionsOthersLoseTheirFraction) {
  struct Case {
    double fps;
    Rate want;
  } cases[] = {
      {29.97, {30000, 1001}},
      {23.976, {24000, 1001}},
      {59.94, {60000, 1001}},
      {30, {30, 1}},
      {30.0005, {30, 1}},
      {24.5, {24, 1}},
      {0, {0, 1}},
      {0.4, {0, 1}},
      {25, {25, 1}},
      {29.99, {29, 1}},  // within 0.01 of 30 but not of 29.97: whole part only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExactRate(c.fps), c.want) << c.fps;
  }
}

TEST(Frames, RangesBecomeFrameIndices) {
  struct Case {
    double from, to, fps;
    FrameRange want;
  } cases[] = {
      {0, 10, 30, {0, 300, 300}},
      {1.25, 2, 2, {3, 4, 1}},  // 2.5 rounds away from zero
      {3, 1, 10, {30, 10, -20}},
      {0, 1, 30000.0 / 1001, {0, 30, 30}},
      {-0.25, 0, 2, {0, 0, 0}},
      {1.967, 2.967, 30, {59, 89, 30}},  // stored to the millisecond: frames 59 and 89
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Frames(c.from, c.to, c.fps), c.want) << c.from << " " << c.to << " " << c.fps;
  }
  EXPECT_EQ(FrameAt(1e300, 30), INT64_MAX);  // no undefined cast on absurd input
}

// A time stored as the editor stores it, the millisecond nearest a frame's time, starts on that
// frame at every rate, also where that millisecond lies just after the frame's exact time; a time
// between frames starts on the next frame, as the player shows it.
TEST(FrameOfTime, TheMillisecondNearestAFrameStartsOnThatFrame) {
  for (double fps : {24000.0 / 1001, 24.0, 25.0, 30000.0 / 1001, 30.0, 60.0, 16.0}) {
    for (std::int64_t n = 0; n < 2000; n++) {
      double stored = std::round(static_cast<double>(n) * 1000 / fps) / 1000;
      ASSERT_EQ(FrameOfTime(stored, fps), n) << fps << " fps, frame " << n << " at " << stored;
      ASSERT_TRUE(OnAt(stored, 1e9, static_cast<double>(n) / fps)) << fps << " fps, frame " << n;
      if (n > 0) {
        ASSERT_FALSE(OnAt(stored, 1e9, static_cast<double>(n - 1) / fps)) << fps << " fps, frame " << n;
      }
    }
  }
  EXPECT_EQ(FrameOfTime(1.949, 30), 59);   // between frames 58 and 59
  EXPECT_EQ(FrameOfTime(1.9334, 30), 58);  // 1.933 on the grid: frame 58's own millisecond
  EXPECT_EQ(FrameOfTime(0.0625, 16), 1);   // frame 1 is 62.5 ms: a tie, which rounds up onto 63
  EXPECT_EQ(FrameOfTime(NAN, 30), 0);
}

}  // namespace
}  // namespace fw::rate
