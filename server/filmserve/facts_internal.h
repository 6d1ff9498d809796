// The inner steps behind filmserve's `facts.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <string_view>
#include <vector>

#include "filmserve/facts.h"

namespace fw::filmserve {

// The file's frame duration in seconds (1 / its frame rate) as the program `ffprobe` tells it, or none.
std::optional<double> frameDuration(const std::string& ffprobe, const std::filesystem::path& file);
// The file's length and picture size as `ffprobe` tells them, or none.
std::optional<MediaFacts> mediaFacts(const std::string& ffprobe, const std::filesystem::path& file);
// The presentation times in seconds of the frames of the file's first video stream, in order, as
// `ffprobe` tells them; none when a frame has no time, the file has no video or more than
// kMostFrameTimes frames.
std::optional<std::vector<double>> frameTimes(const std::string& ffprobe, const std::filesystem::path& file);

// What the ffprobe outputs say, read from their JSON text.
std::optional<double> frameDurationFrom(std::string_view ffprobeJSON);
std::optional<MediaFacts> mediaFactsFrom(std::string_view ffprobeJSON);
// The same from ffprobe's packet times, one a line.
std::optional<std::vector<double>> frameTimesFrom(std::string_view ffprobeLines);

}  // namespace fw::filmserve
