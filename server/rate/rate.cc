#include "rate/rate.h"

#include <cmath>
#include <limits>

namespace fw::rate {

namespace {

// Rounds halves away from zero and keeps results that do not fit an int64 (or are not numbers)
// from being undefined: they saturate, and NaN gives 0.
std::int64_t roundToInt(double x) {
  if (std::isnan(x)) return 0;
  double r = std::round(x);
  if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::int64_t truncToInt(double x) {
  if (std::isnan(x)) return 0;
  double r = std::trunc(x);
  if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

Rate ExactRate(double fps) {
  std::int64_t n = roundToInt(fps);
  if (n > 0 && n < (std::int64_t{1} << 50) && std::fabs(fps - static_cast<double>(n)) > 0.001 &&
      std::fabs(fps - static_cast<double>(n) * 1000 / 1001) < 0.01)
    return Rate{n * 1000, 1001};
  return Rate{truncToInt(fps), 1};
}

std::int64_t FrameAt(double t, double fps) { return roundToInt(t * fps); }

FrameRange Frames(double from, double to, double fps) {
  FrameRange r;
  r.First = FrameAt(from, fps);
  r.End = FrameAt(to, fps);
  r.Count = r.End - r.First;
  return r;
}

}  // namespace fw::rate
