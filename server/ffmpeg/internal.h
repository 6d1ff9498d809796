// The inner steps behind ffmpeg's public headers, shared by its sources and its tests.
#pragma once

#include "ffmpeg/encode.h"
#include "ffmpeg/loudness.h"

namespace fw::ffmpeg {

// The rate as ffmpeg reads it: "30" for 30/1, "30000/1001" otherwise.
std::string ffmpegRate(rate::Rate r);

// The filter that takes the pictures of the still format ("jpeg" or "png") to limited-range BT.709,
// ahead of a format's own filter; it ends with a comma.
std::string fromPicture(std::string_view still);

// The encoder's arguments after "ffmpeg": the image pipe at the rate, the pictures' colour filter
// and the format's, the video arguments, the output path last.
std::vector<std::string> encodeArgs(const std::filesystem::path& out, rate::Rate r, const Format& f,
                                    std::string_view still);

// Inner steps, exposed for their tests.
// Runs ffmpeg -hide_banner -nostdin -nostats with the arguments; its error output on success.
Result<std::string> runFFmpeg(const Context& ctx, const ToolPaths& tools,
                              const std::vector<std::string>& args);

// The filter of one correction pass: the gain in dB and the limiter's ceiling in dB.
std::string loudnessFilter(double gainDB, double ceilingDB);

}  // namespace fw::ffmpeg
