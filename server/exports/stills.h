// Pictures of chosen moments of a film: the seconds an ask lists, else one moment inside each cut
// (visual clip) of the film, each drawn by the browser at the size that gives the output, captured
// as PNG and brought by ffmpeg into the ask's frame, size and picture format. The kinds "stills"
// (separate files or one ZIP archive) and "poster" (one picture) write them; slides draw theirs here.
//
//   auto drawn = StillFrames(deps, ctx, job, sink, ask, ".jpg", scratch.Dir);  // 01 intro.jpg ...
//   Status st = ExportStills(deps, ctx, job, sink);                           // "Trip stills.zip"
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "exports/ask.h"
#include "exports/kinds.h"
#include "exports/queue.h"

namespace fw::exports {

// One drawn picture: its name inside the export ("01.png", "02 intro.png"), its file in the
// scratch folder and the label of its moment (the id of its cut, or empty).
struct Still {
  std::string Name;
  std::filesystem::path File;
  std::string Label;
};

// The pictures in moment order and the size they all share.
struct Drawn {
  std::vector<Still> Stills;
  double W = 0, H = 0;
};

// Draws the moments of the job's film for `ask` (its kind, at, frame, fill, shortEdge and
// burnSubtitles) as `ext` (".png" or ".jpg") pictures into the existing folder `dir`, reporting
// phase "rendering", the frames and progress up to 0.9 on the sink. Errors: ErrExport 400 "this page
// has no duration, so it has no middle or end: say which moments to export"; "cancelled"; else the
// failing step's (burn-in, film, cuts, seek, capture, ffmpeg).
Result<Drawn> StillFrames(const KindDeps& deps, const Context& ctx, const Job& job, const Sink& sink,
                          const Ask& ask, const std::string& ext, const std::filesystem::path& dir);

// The kinds "stills" and "poster": the pictures written into the sink's folder, a stills export of
// several pictures (or with as "zip") as one archive unless as is "files". Errors: StillFrames's, the
// archive writer's ("cancelled" once the job ended), copying's and renaming's.
Status ExportStills(const KindDeps& deps, const Context& ctx, const Job& job, const Sink& sink);

}  // namespace fw::exports
