// The exact small functions the planner, the export job and the writers agree on: editing-program
// rates, seconds to frames, first-fit lanes, where a picture sits and how an editing program must
// scale and move it, the volume keyframes of a fade, and file-name stems.
//
//   nle::NleRate r = nle::NleRateOf(29.97);             // {30, true, 30000/1001}
//   auto [start, end] = nle::FrameSpan(1.01, 2.03, r);
//   nle::Contain c = nle::ContainMotion(1920, 1080, clip.Box, 3840, 2160);  // "motion", 50
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filmdoc/typed.h"
#include "nle/timeline.h"

namespace fw::nle {

// The editing-program rate of a frame rate: a whole timebase (at least 1), NTSC when the exact
// rate is over 1001.
NleRate NleRateOf(double fps);
// Seconds as a frame of the rate, rounded as the browser rounds (halves up); 0 for NaN.
std::int64_t ToFrame(double seconds, const NleRate& rate);
// A film time as the frame the film shows it from, by the film's cut rule (rate::FrameOfTime):
// a clip's start or end, the film's end; 0 for NaN or infinity.
std::int64_t CutFrame(double seconds, const NleRate& rate);
// A film span's frames, each end by the cut rule on its own: the span's length is end − start.
std::pair<std::int64_t, std::int64_t> FrameSpan(double start, double end, const NleRate& rate);

// One span to place in lanes.
struct LaneItem {
  std::int64_t Start = 0, End = 0;
};
// First-fit lanes: each item, taken by Start (ties as given), goes to the lowest lane whose last End
// is at most its Start (touching items share a lane). The lanes come in the items' own order.
std::vector<int> AllocateLanes(const std::vector<LaneItem>& items);

// A picture's place on the stage in stage pixels and degrees.
struct Rect {
  double X = 0, Y = 0, W = 0, H = 0, R = 0;
};
// The box of a picture that is not a page: the whole stage without a box; a missing width or height
// follows the source's proportions; an unknown source size counts as the stage's.
Rect PictureRect(std::string_view kind, std::int64_t stageW, std::int64_t stageH,
                 const std::optional<filmdoc::FilmBox>& box, double w0, double h0);

// How an editing program shows a picture contained in its box: Mode "none" (at its own size in the
// centre), "motion" (scaled by Scale percent and moved by H, V fractions of the stage) or "bake"
// (rotated or of unknown size: the film must render it).
struct Contain {
  std::string Mode;
  double Scale = 0, H = 0, V = 0;
};
Contain ContainMotion(std::int64_t stageW, std::int64_t stageH, const std::optional<filmdoc::FilmBox>& box,
                      double w0, double h0);

// The volume keyframes of a clip of n frames at `level` fading in and out over the given seconds;
// the fade-out never starts before the fade-in ends; at most four keyframes in frame order.
std::vector<NleLevel> FadeKeyframes(std::int64_t n, double level, const NleRate& rate,
                                    std::array<double, 2> fade);

}  // namespace fw::nle
