// The frame encoder: a stream of captured pictures becomes one video file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "ffmpeg/format.h"
#include "rate/rate.h"

namespace fw::ffmpeg {

// One encoded picture (JPEG or PNG bytes).
using Frame = std::string;

// The rate as ffmpeg reads it: "30" for 30/1, "30000/1001" otherwise.
std::string ffmpegRate(rate::Rate r);

// The filter that takes the pictures of the still format ("jpeg" or "png") to limited-range BT.709,
// ahead of a format's own filter; it ends with a comma.
std::string fromPicture(std::string_view still);

// The encoder's arguments after "ffmpeg": the image pipe at the rate, the pictures' colour filter
// and the format's, the video arguments, the output path last.
std::vector<std::string> encodeArgs(const std::filesystem::path& out, rate::Rate r, const Format& f,
                                    std::string_view still);

// Encodes the frames received from `frames` (closed by the sender after the last) into `out`.
// `still` is "jpeg", or "png" for pictures with transparency. When ffmpeg cannot take frames any
// more, `abort` (when given) is called once and the rest of the frames are received and dropped;
// it returns only after the channel has been closed.
Status EncodeWith(const ToolPaths& tools, Chan<Frame>& frames, const std::filesystem::path& out, rate::Rate r, const Format& f,
                  std::string_view still, const Context& ctx = Context(),
                  const std::function<void()>& abort = nullptr);

}  // namespace fw::ffmpeg
