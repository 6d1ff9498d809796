// The files an editing-software export makes besides its page renders: one mixed sound per role
// when the export asks for stems (before planning), and every planned media file that is copied,
// mixed, rasterized or transcoded (after the page renders), one at a time on the job's task.
//
//   auto stems = nle::MixStems(ctx, tools, clips.Sounds, clips.Duration, scratch, {});  // voice.wav, ...
//   options.Stems = stems->Roles;  ...plan, draw the pages...
//   Status st = nle::ProduceMedia(ctx, timeline, mediaDir, *stems, "xmeml", sink, {});
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "exports/queue.h"
#include "ffmpeg/mix.h"
#include "nle/timeline.h"

namespace fw::browser {
class Browser;
}

namespace fw::nle {

// The stem roles in mixing order.
inline constexpr std::array<std::string_view, 4> kStemRoles = {"voice", "music", "sfx", "footage"};

struct Stems {
  std::map<std::string, std::filesystem::path> Paths;  // role -> <scratch>/<role>.wav
  std::vector<std::string> Roles;                      // the roles that got one, in mixing order
};

// How a stem is mixed: MixClipsContext with the tools by default (ended with the context).
using MixFunc =
    std::function<Status(const Context& ctx, const std::vector<ffmpeg::Clip>& clips,
                         const std::filesystem::path& out, std::vector<std::string> codec, double duration)>;

// One 16-bit WAV per role that has enabled sounds, `duration` seconds long, in `scratch`.
// "cancelled" once `ctx` ended; the mixer's error as it is.
Result<Stems> MixStems(const Context& ctx, const ToolPaths& tools, const std::vector<NleSound>& sounds,
                       double duration, const std::filesystem::path& scratch, const MixFunc& mix);

struct MediaDeps {
  // Starts the browser that draws the raster files: browser::Launch of the sink's tools by default.
  // Called at most once, on the first raster file.
  std::function<Result<std::unique_ptr<browser::Browser>>()> Launch;
  // Probes a transcoded video for its timecode: ProbeSourceContext of the sink's tools by default.
  std::function<SourceFacts(const Context& ctx, const std::string& path)> Probe;
};

// Makes every file of the timeline whose job is neither "render" nor "link" at mediaDir/<name of
// its Path>, in Files order, reporting the progress from 0.9 to 0.98 through the sink's Share. In
// an xmeml export a transcoded video takes the timecode its new file probes with. "cancelled" once
// `ctx` ended (also when a file failed meanwhile), else the first failing file's error; the
// browser, when one was started, is closed before it returns.
Status ProduceMedia(const Context& ctx, NleTimeline& timeline, const std::filesystem::path& mediaDir,
                    const Stems& stems, std::string_view writer, const exports::Sink& sink,
                    const MediaDeps& deps);

}  // namespace fw::nle
