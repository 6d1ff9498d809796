// The inner steps behind nle's `pages.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "base/tools.h"
#include "nle/pages.h"

namespace fw::nle {

// The formats for a draft or not, its alpha choice and still format; the H.264 master format's
// encoder-table error for a draft with "auto".
Result<PageFormats> pageFormats(const DrawInput& in);

// The quick PNG format of drafts: fast to write, transparent.
ffmpeg::Format quickPNGFormat();

// The slots of one clip of `frames` frames with `free` slots free and `remaining` frames still to
// start: its share of the free slots, at least 1, at most the free ones and DefaultWorkers(frames).
int shareOf(std::int64_t frames, int free, std::int64_t remaining, const engine::MachineFacts& m);

// Keeps only the frames of the rendered .mov at `path` that differ from the frame before (and the
// first and last), as a PNG movie of variable rate; a file where more than half change is only
// re-encoded. "cancelled" once `ctx` ended; the hash lister's and ffmpeg's errors otherwise.
Status keepChanges(const Context& ctx, const ToolPaths& tools, const std::filesystem::path& path,
                   const PageDeps& deps);
// The select expression of the kept runs [a, b]: a balanced sum of eq() and between() terms.
std::string selectExpr(const std::vector<std::array<std::int64_t, 2>>& runs);

// The defaults: ffmpeg's framemd5 of the first video stream, ffprobe's packet count; both ended
// with `ctx`.
Result<std::vector<std::string>> framemd5Hashes(const Context& ctx, const ToolPaths& tools,
                                                const std::string& path);
std::int64_t countFrames(const Context& ctx, const ToolPaths& tools, const std::string& path);

}  // namespace fw::nle
