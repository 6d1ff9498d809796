// What a source file of the film is, as ffprobe tells it: its picture size, length, rate, streams,
// sound layout, transparency and the start timecode a camera or an editing program wrote into it.
// A file that cannot be probed gives facts with every field absent; nothing here fails.
//
//   nle::SourceFacts f = nle::ProbeSourceContext(jobCtx, "/films/a/assets/clip.mov");
//   if (f.Timecode) use(f.Timecode->Value);  // "01:00:00:00" at f.Timecode->Rate
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/tools.h"
#include "nle/timeline.h"

namespace fw::nle {

// Runs ffprobe on the file, ended with `ctx`, and reads its JSON whatever its exit status; facts
// with every field absent when ffprobe is missing, fails or prints something else.
SourceFacts ProbeSourceContext(const Context& ctx, const ToolPaths& tools, const std::string& path);

// The timecode of a tag at a source rate: "HH:MM:SS:FF" always, ";" or "." before the frames only
// at the NTSC rates 29.97 and 59.94 and never on a label drop-frame counting skips; none for a
// label that does not fit the rate.
std::optional<NleTimecode> SourceTimecode(std::string_view tag, double fps);

}  // namespace fw::nle
