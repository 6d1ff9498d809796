// The render: a film project folder becomes one video file. The film is served on a loopback film
// server, played in headless Chromium and captured frame by frame; contiguous parts of the frames
// are drawn by up to four browsers at once, on one page or more of each, each part encoded by its own ffmpeg
// (a page done with its part takes over the later half of what the part with the most left has still to
// draw), and the parts and the mixed sound are joined into the output without encoding again.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "engine/ranges.h"
#include "engine/seekable.h"
#include "engine/workers.h"
#include "ffmpeg/format.h"

namespace fw::engine {

inline constexpr ErrorId ErrUnsupportedFPS{"fps 必须是整数或受支持的 NTSC 率(23.976 / 29.97 / 59.94)"};

using Stretch = std::array<double, 2>;

struct RenderOpts {
  ToolPaths Tools;                 // the ffmpeg, ffprobe and Chromium the render starts
  std::string Out;                 // empty: <folder>/<folder name>.mp4; the extension picks the container
  double FPS = 0;                  // <= 0: 30
  std::optional<Stretch> Range;    // only this stretch of the film, in film seconds
  std::vector<Stretch> Ranges;     // stretches laid end to end into one film
  std::optional<double> Loudness;  // a target in LUFS for the sound
  double Scale = 0;                // device scale of the captured pages; <= 0: 1
  bool Silent = false;
  Context Ctx;
  std::function<void(std::int64_t done, std::int64_t total)> Progress;
  std::optional<ffmpeg::Format> Format;  // replaces parts of the container's format
  bool Alpha = false;                    // keep the page's transparency
  std::optional<ffmpeg::Format> Clear;   // with Alpha: the fallback when a pixel shows through
  int Workers = 0;                       // the browsers; < 1: DefaultWorkers
  // The pages each browser draws parts on, side by side, 1 to 4; < 1: as many as the machine has
  // room for (PagesFor).
  int PagesPerBrowser = 0;
  std::string Root;  // the served folder; empty: the film folder
  std::function<bool(const std::filesystem::path&)> Outside;
  // The seekable-copy jobs shared with the other renders of the studio or command; empty: the
  // render's own.
  std::shared_ptr<CopyJobs> Copies;
  // Called by each producer before it draws an output frame, on that producer's thread (tests fail
  // a part with it); may be absent.
  std::function<void(std::int64_t frame)> BeforeFrame;
  // Told as the render reaches each of its steps ("server", "browser launched", "film opened",
  // "copies made" (the seekable copies film.html alone shows a need for, made while the browsers
  // start and the first parts draw), "part-0 ready", "part-3 shared" (a part taken over from
  // another), "part-0 drawn", "part-0 encoded", "joined", ...), on the task that reaches it, from
  // several tasks at once;
  // benchmarks time the steps with it. May be absent.
  std::function<void(const std::string& step)> Step;
};

struct RenderResult {
  std::string Out;              // absolute path of the written file
  std::string Encoder;          // the video encoder used
  std::vector<Stretch> Ranges;  // the stretches rendered, with Ranges
  bool UsedClear = false;
};

// Renders the film project in `folder` as `opts` asks and writes the video file; fails on a film
// that cannot be read or played, an unsupported rate (ErrUnsupportedFPS), a cancelled context
// (ErrCancelled) or a failing browser or ffmpeg, leaving no partial output behind, and turns a panic
// inside a drawing task into an error rather than ending the process.
Result<RenderResult> RenderWith(const std::string& folder, const RenderOpts& opts);

// A loudness target the render accepts: -70 to -5 LUFS.
bool IsLoudness(double lufs);

}  // namespace fw::engine
