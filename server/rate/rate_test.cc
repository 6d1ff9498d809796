#include "rate/rate.h"

#include <gtest/gtest.h>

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
      {0, 10, 30, {0, 300, 300}}, {1.25, 2, 2, {3, 4, 1}},  // 2.5 rounds away from zero
      {3, 1, 10, {30, 10, -20}},  {0, 1, 30000.0 / 1001, {0, 30, 30}},
      {-0.25, 0, 2, {-1, 0, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Frames(c.from, c.to, c.fps), c.want) << c.from << " " << c.to << " " << c.fps;
  }
  EXPECT_EQ(FrameAt(1e300, 30), INT64_MAX);  // no undefined cast on absurd input
}

}  // namespace
}  // namespace fw::rate
