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

std::int64_t FilmMs(double t) {
  if (std::isnan(t)) return 0;
  return roundToInt(std::floor(t * 1000 + 0.5));
}

// A frame's time t (as n / fps, in floating point) rounds onto the stored millisecond X exactly when
// t * 1000 >= X - 0.5; a frame lying exactly half a millisecond before X (NTSC rates have such
// frames) counts as on X, and the allowance keeps the floating point of n / fps from deciding it.
constexpr double kGridAllowance = 1e-6;

bool OnAt(double at, double end, double t) {
  double m = t * 1000 + kGridAllowance;
  return m >= static_cast<double>(FilmMs(at)) - 0.5 && m < static_cast<double>(FilmMs(end)) - 0.5;
}

std::int64_t FrameOfTime(double t, double fps) {
  if (std::isnan(t) || std::isnan(fps)) return 0;
  double n = std::ceil((static_cast<double>(FilmMs(t)) - 0.5 - kGridAllowance) * fps / 1000);
  if (n >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (n <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(n);
}

FrameRange Frames(double from, double to, double fps) {
  FrameRange r;
  r.First = FrameOfTime(from, fps);
  r.End = FrameOfTime(to, fps);
  r.Count = r.End - r.First;
  return r;
}

}  // namespace fw::rate
