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

// Encodes the frames received from `frames` (closed by the sender after the last) into `out`.
// `still` is "jpeg", or "png" for pictures with transparency. When ffmpeg cannot take frames any
// more, `abort` (when given) is called once and the rest of the frames are received and dropped;
// it returns only after the channel has been closed.
Status EncodeWith(const ToolPaths& tools, Chan<Frame>& frames, const std::filesystem::path& out, rate::Rate r,
                  const Format& f, std::string_view still, const Context& ctx = Context(),
                  const std::function<void()>& abort = nullptr);

}  // namespace fw::ffmpeg
