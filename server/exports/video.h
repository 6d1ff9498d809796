// The rendered exports: the film's stage size, the render of a project through the engine with its
// progress on the job, and the kinds "video" (seven codecs, alpha, sidecar subtitles, ranges) and
// "gif" (a palette built from the frames' changes, dithered).
//
//   auto [w, h] = *StageOf(root);                       // 1280 x 720 from film.html, no browser
//   Status st = ExportVideo(VideoDeps{}, ctx, job, sink);  // "My film.mp4" in sink.Folder
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "engine/render.h"
#include "exports/queue.h"

namespace fw::exports {

// The outside services the rendered exports reach; each null member takes the real one.
struct VideoDeps {
  // A stage read by opening the page in a browser, for a film.html that does not read cleanly;
  // null: a film server of the root, a browser and the page at 1920 x 1080.
  std::function<Result<std::pair<int, int>>(const std::filesystem::path& root)> StageReader;
  // The render engine; null: engine::RenderWith.
  std::function<Result<engine::RenderResult>(const std::string& folder, const engine::RenderOpts& o)>
      Renderer;
  // This computer's ffmpeg encoders; null: ffmpeg::ListEncoders of the sink's tools (an empty set
  // when it fails).
  std::function<std::set<std::string>()> Encoders;
};

// A scratch folder "frindlewick-export-PID-JOB" in the system's temporary folder, removed with
// the value.
struct Scratch {
  std::filesystem::path Dir;
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();
  // Makes the folder for the job; the error names it.
  Status Make(const std::string& jobID);
};

// The path of `folder` relative to `root` with "/", "." for the root itself; ErrExport 400
// "<folder> is not inside <root>" for a folder outside it.
Result<std::string> InsideRoot(const std::filesystem::path& root, const std::filesystem::path& folder);

// The stage size of the film at `root`, whole pixels: film.html's stage when it reads without
// problems (no browser started), else what StageReader tells (null: a browser of the tools'); its
// errors as they are.
Result<std::pair<int, int>> StageOf(const std::filesystem::path& root, const ToolPaths& tools,
                                    const VideoDeps& deps = {});

// Renders `folder` into `out` through the deps' renderer with the ask's range or ranges, the job's
// cancellation, the sink's outside test and its render progress as `weight` of the job; "cancelled"
// (ErrCancelled) when the context ended before or during the render, else the renderer's error.
Result<engine::RenderResult> RenderTo(const VideoDeps& deps, const Context& ctx, const Job& job,
                                      const Sink& sink, const std::string& folder, const std::string& out,
                                      double weight, engine::RenderOpts o);

// Whether the video at `file` holds a pixel that is not fully opaque (VP9 decoded with libvpx so
// its alpha survives); none when the tools' ffmpeg cannot tell within `ctx` and a time limit of 2
// minutes.
std::optional<bool> AlphaOf(const Context& ctx, const ToolPaths& tools, const std::filesystem::path& file,
                            bool vp9);

// "scale=W:H:flags=lanczos", the numbers as the browser prints them.
std::string ScaleVF(double w, double h);

// The kind "video": the film, or with the ask's `clip` that clip's one-clip film (Sink::ClipFilm,
// removed when the export ends), rendered in the ask's codec into the sink's folder, with a subtitle
// sidecar when asked. ErrExport 400 for an encoder this computer lacks (before rendering) and for a
// clip export when the sink has no ClipFilm; the clip film's error; "cancelled"; else the failing
// step's error.
Status ExportVideo(const VideoDeps& deps, const Context& ctx, const Job& job, const Sink& sink);

// The kind "gif": the film rendered to a near-lossless H.264 intermediate, then made a looping GIF
// at the ask's width (640) and rate (15), silent and opaque. Errors as ExportVideo's.
Status ExportGif(const VideoDeps& deps, const Context& ctx, const Job& job, const Sink& sink);

}  // namespace fw::exports
