// Frame rates as exact fractions, and time ranges as frame indices.
#pragma once

#include <cstdint>

namespace fw::rate {

// A frame rate as a fraction: 30/1, 30000/1001.
struct Rate {
  std::int64_t Num = 0;
  std::int64_t Den = 1;
  bool operator==(const Rate&) const = default;
};

// The exact rate of a rate given as a number: the NTSC rates near n * 1000 / 1001 (23.976, 29.97,
// 59.94) become n000/1001; any other rate keeps only its whole part (24.5 gives 24/1).
Rate ExactRate(double fps);

// The frame index at time t: t * fps rounded to the nearest integer, halves away from zero.
std::int64_t FrameAt(double t, double fps);

struct FrameRange {
  std::int64_t First = 0;  // the first frame
  std::int64_t End = 0;    // the end frame, exclusive
  std::int64_t Count = 0;  // End - First; below 1 when there is nothing to draw
  bool operator==(const FrameRange&) const = default;
};

// The frames of the time range [from, to) at fps.
FrameRange Frames(double from, double to, double fps);

}  // namespace fw::rate
