// The inner steps behind engine's `render.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/render.h"
#include "rate/rate.h"

namespace fw::engine {

// The argument after the first "-c:v" of the format's video arguments, or "ffmpeg".
std::string encoderOf(const ffmpeg::Format& f);

// Refuses (ErrUnsupportedFPS) a frame rate that is neither a positive whole number nor an exact
// N/1001 rate such as 29.97.
Status supportedFPS(double fps);
// Refuses an output file whose extension is not .mp4, .webm or .mov (any case), and .mp4 when the
// film keeps its transparency.
Status checkContainer(const std::filesystem::path& out, bool alpha);
// The format of the container of that (lower-case) extension with the given format's non-empty
// parts over it; an extension other than .mp4, .webm and .mov is refused.
Result<ffmpeg::Format> containerFormat(std::string_view ext, const std::optional<ffmpeg::Format>& given);
// The frames [a, b) of each part for `count` frames from `first` on at most `pages` pages, of about
// equal weight by `weight(frame)` (each frame 1 without it), every part at least one frame.
std::vector<std::array<std::int64_t, 2>> partFrames(std::int64_t first, std::int64_t count, int pages,
                                                    const std::function<double(std::int64_t)>& weight = nullptr);
// The join's list of part files (name, frame count) for ffmpeg's concat reader, each with its exact
// length at rate r: read from an MP4 part, the length is rounded to the millisecond, so each later
// part would begin up to 0.7 ms late and the frame before it last that much longer.
std::string joinList(const std::vector<std::pair<std::string, std::int64_t>>& parts, rate::Rate r);
// Removes the parts folders in `cacheDir` left by processes that no longer run.
void sweepDeadParts(const std::filesystem::path& cacheDir);

}  // namespace fw::engine
