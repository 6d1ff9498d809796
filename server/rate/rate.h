// Frame rates as exact fractions, and time ranges as frame indices; the rates the system offers and
// the ranges an asked rate must keep to.
#pragma once

#include <cstdint>

namespace fw::rate {

// The frame rates a project can be set to, in the order the settings list them (the editor's own
// list is web/studio/src/lib/rates.ts). An editing program's export takes those of them that such
// programs know (EditorsTake).
inline constexpr double kRates[] = {23.976, 24, 25, 29.97, 30, 48, 50, 59.94, 60, 120};
// Whether editing programs take the rate of kRates: all but 48 and 120.
constexpr bool EditorsTake(double fps) { return fps != 48 && fps != 120; }
// The rate of a film, a render or an export that names none.
inline constexpr double kDefaultFps = 30;
// The most an export may be asked for (from 1); a render or a preview stretch may run faster, up to
// kRenderFpsMax (above 0).
inline constexpr double kExportFpsMax = 120;
inline constexpr double kRenderFpsMax = 240;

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

// The film's cut rule: the frame on which something placed at film second t starts showing. Clip
// times are stored to the millisecond, so a frame's time is compared with them on that grid: the
// first frame whose time, rounded to the millisecond (halves up), is at or after t so rounded. A clip
// stored at the millisecond nearest a frame's time starts on that frame; the film runtime's `onAt`
// and `frameOf` (web/shared/film-doc.mjs) apply the same rule in the browser.
std::int64_t FrameOfTime(double t, double fps);
// t rounded to the film's millisecond grid (halves up), as the browser's Math.round(t * 1000).
std::int64_t FilmMs(double t);
// Whether film second t lies in [at, end) on the film's millisecond grid: what a frame at t shows.
bool OnAt(double at, double end, double t);

struct FrameRange {
  std::int64_t First = 0;  // the first frame
  std::int64_t End = 0;    // the end frame, exclusive
  std::int64_t Count = 0;  // End - First; below 1 when there is nothing to draw
  bool operator==(const FrameRange&) const = default;
};

// The frames of the time range [from, to) at fps, by the cut rule (FrameOfTime).
FrameRange Frames(double from, double to, double fps);

}  // namespace fw::rate
