// The inner steps behind nle's `prepare.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "nle/prepare.h"
#include "nle/timeline.h"

namespace fw::nle {

// The file of a transcode job at `out`: job.To "wav" is 16-bit 48 kHz PCM (the Segment's stretch
// re-timed by its Speed, padded and trimmed to Seconds); "prores4444", "prores422hq" or any other
// (PNG in MOV) re-encodes the first video and sound streams. All but "prores422hq" try the libvpx
// VP9 decoder first (ffmpeg's own decoder keeps no VP9 transparency), then ffmpeg's own choice.
// Every ffmpeg run ends with `ctx` ("cancelled"); ffmpeg's errors are returned as RunFFmpeg gives them.
Status transcode(const Context& ctx, const ToolPaths& tools, const std::filesystem::path& out,
                 const std::optional<NleFileVideo>& video, const NleMediaJob& job);

// ffmpeg's atempo chain for a speed (each step within 0.5..2); a speed not above 0 or not finite
// counts as 1.
std::string nleTempo(double speed);

// The image type a still is handed to the browser as, by its lower-case extension; "image/png" for
// any other.
std::string_view imageTypeOf(const std::filesystem::path& source);

// Draws the still at w x h CSS pixels on a transparent page and writes the PNG capture of
// Round(w) x Round(h) pixels (each at least 1) to `out` (0644). The read, browser and write errors
// are returned.
Status rasterize(browser::Browser& browser, const std::filesystem::path& source,
                 const std::filesystem::path& out, double w, double h);

// Whether a folder can be made (and removed again) inside `folder`; never fails.
bool writableFolder(const std::filesystem::path& folder);

// The clip records of the film page's answer (a JSON list of objects, keys in any letter case):
// 400 "clip \"<id>\": its <key> is not a number" for a null or missing at, end, from, to or speed,
// 400 "clip \"<id>\": its speed is not a number" for a speed not above 0; the decoding error as it is.
Result<std::vector<LoadedClip>> parseLoadedClips(std::string_view json);

// Opens the film folder's film.html (a folder inside `root`, hidden folders on the way allowed) on a
// film server of `root` in a headless browser of its own (the tools') and reads what the film runtime loaded
// for every clip; files outside the root are served as `outside` allows. "cancelled" when `ctx` ended before
// or while it worked; the film server's, browser's and parseLoadedClips' errors otherwise. 400 "<folder> is
// not inside <root>" for a folder elsewhere.
Result<std::vector<LoadedClip>> readLoadedClips(
    const Context& ctx, const ToolPaths& tools, const std::filesystem::path& root,
    const std::filesystem::path& filmFolder,
    const std::function<bool(const std::filesystem::path&)>& outside);

}  // namespace fw::nle
