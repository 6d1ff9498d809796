// The inner steps behind engine's `render.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "engine/render.h"

namespace fw::engine {

// The argument after the first "-c:v" of the format's video arguments, or "ffmpeg".
std::string encoderOf(const ffmpeg::Format& f);

// Inner steps, exposed for their tests.
Status supportedFPS(double fps);
Status checkContainer(const std::filesystem::path& out, bool alpha);
Result<ffmpeg::Format> containerFormat(std::string_view ext, const std::optional<ffmpeg::Format>& given);
// The frames [a, b) of each part for `count` frames from `first` on `pages` pages.
std::vector<std::array<std::int64_t, 2>> partFrames(std::int64_t first, std::int64_t count, int pages);
// Removes the parts folders in `cacheDir` left by processes that no longer run.
void sweepDeadParts(const std::filesystem::path& cacheDir);

}  // namespace fw::engine
