// What the rendered exports share about ffmpeg and picture geometry: the encoder arguments of a codec
// at a quality, how a stage is fitted into the chosen frame and at what size, and the one way the
// exports run ffmpeg.
//
//   ffmpeg::Format f;
//   auto enc = exports::Encoding("h264", "master", 1920, 1080, encoders, 30, f);  // "libx264"
//   Box b = FrameBox(1920, 1080, "9:16", "contain");                              // 1920 x 3414
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "ffmpeg/format.h"

namespace fw::exports {

// The encoder name of codec `codec` at `quality` for a `w` x `h` output at `fps`, filling `out`'s
// Video, Pix and Tag; ErrExport 400 for a quality outside standard, high, master (h264, hevc, vp9),
// an unknown codec, or an HEVC encoder `encoders` lacks. `out` stays empty on failure.
Result<std::string> Encoding(const std::string& codec, const std::string& quality, int w, int h,
                             const std::set<std::string>& encoders, double fps, ffmpeg::Format& out);

// The eight encoder arguments that tag a video BT.709 in primaries, transfer and matrix, TV range.
const std::vector<std::string>& BT709Tags();
// The pixel filter that brings frames to BT.709 TV range in pixel format `pix` and tags them so.
std::string PixelChain(const std::string& pix);

// The framed box of a stage: its size in stage pixels (even), the stage's enlargement inside it and
// the chosen ratio, if any.
struct Box {
  double W = 0, H = 0, Scale = 1;
  std::optional<double> Ratio;
  double ratio() const;  // Ratio, else W / max(1, H)
};

// max(2, the nearest even whole number).
double Even(double x);
// The quotient of a ratio text such as "16:9" or "2.39:1", when it lies from 1:4 to 4:1.
std::optional<double> FrameRatio(const std::string& frame);
// The smallest box of the frame's ratio holding a w x h stage ("native" or no ratio: the stage).
Box FrameBox(double w, double h, const std::string& frame, const std::string& fill);
// The output size for a short edge, both sides at most 4096.
std::pair<double, double> DimsForShortEdge(const Box& b, double shortEdge);
// A GIF's size with its longer side `longEdge` pixels.
std::pair<double, double> GifDims(const Box& b, double longEdge);
// The filter that brings frames rendered at `scale` to ow x oh, and that render scale.
struct Framed {
  std::string Filter;
  double Scale = 1;
};
Framed Framing(double w, double h, const std::string& frame, const std::string& fill, double ow, double oh,
               bool transparent);

// Runs ffmpeg with the quiet leading arguments and then `args`, `input` on its standard input when
// not empty, ended when `ctx` ends. Errors: "cancelled" (ErrCancelled, nothing started when `ctx`
// already ended); "ffmpeg: " + its trimmed error text, or "exit N" when it said nothing; "ffmpeg: not
// found on the PATH".
Status RunFFmpeg(const ToolPaths& tools, const Context& ctx, const std::vector<std::string>& args,
                 const std::string& input = {});

// How RunFFmpeg starts its child: a path, or a program name looked up on the path.
struct FFmpegDeps {
  std::string Program = "ffmpeg";
};
Status RunFFmpegWith(const FFmpegDeps& d, const Context& ctx, const std::vector<std::string>& args,
                     const std::string& input = {});

}  // namespace fw::exports
