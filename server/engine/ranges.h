// Selections of a render: stretches of the film laid end to end.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/error.h"
#include "ffmpeg/mix.h"

namespace fw::engine {

// One stretch of a selection.
struct Span {
  double From = 0, To = 0;  // film seconds, rounded to whole frames
  std::int64_t First = 0;   // the film frame at which it starts
  std::int64_t At = 0;      // the frame of the joined output at which it starts
  std::int64_t Count = 0;   // its number of frames
  bool operator==(const Span&) const = default;
};

// The spans of the [from, to] stretches at fps, on a film `duration` seconds long (infinity when the
// page gives none), and the selection's length in seconds.
struct Selection {
  std::vector<Span> Spans;
  double Length = 0;
};
Result<Selection> RenderSelection(const std::vector<std::array<double, 2>>& ranges, double fps,
                                  double duration);

// The film frame that output frame j shows; without spans the output frame is the film frame.
std::int64_t SelectionFrame(const std::vector<Span>& spans, std::int64_t j);

// Cuts the clips (made with start 0) to the spans, laid one after another: a clip that reaches
// into two spans gives two pieces, in span order and within a span in clip order.
std::vector<ffmpeg::Clip> SelectionClips(const std::vector<ffmpeg::Clip>& clips,
                                         const std::vector<Span>& spans);

}  // namespace fw::engine
