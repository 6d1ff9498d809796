// The page clips of an editing-software export: every planned file whose job is "render" is a
// one-clip film played by the engine's render into a .mov of the media folder. Several clips render
// at once under one budget of render workers that follows the machine's free memory and cores;
// long clips start first, each taking a share of the free slots by its frame count. After a render
// the file's real frame count corrects the plan, and for a draft a render that keeps transparency
// is trimmed to the frames that change (a still page becomes a two-frame PNG movie).
//
//   nle::DrawInput in{.Root = root, .Timeline = &t, .Namer = namer, .Film = film, .Pictures = pics};
//   Status st = nle::DrawPages(ctx, sink, in, {});  // renders, progress up to 0.88 on the sink
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/render.h"
#include "engine/workers.h"
#include "exports/queue.h"
#include "ffmpeg/format.h"
#include "jsval/value.h"
#include "nle/prepare.h"
#include "nle/timeline.h"

namespace fw::nle {

// The machine and the tools page rendering goes through; every absent one takes its default.
struct PageDeps {
  // The engine's render (engine::RenderWith), called on the clip's own task.
  std::function<Result<engine::RenderResult>(const std::string& folder, const engine::RenderOpts& opts)>
      Render;
  // Usable cores and free memory (engine::Machine), asked once per call.
  std::function<engine::MachineFacts()> Machine;
  // The per-frame hashes of a file's first video stream (framemd5Hashes).
  std::function<Result<std::vector<std::string>>(const Context& ctx, const std::string& path)> FrameHashes;
  // The packets of a file's first video stream, 0 when unknown (countFrames).
  std::function<std::int64_t(const Context& ctx, const std::string& path)> CountFrames;
};

struct DrawInput {
  std::filesystem::path Root;
  NleTimeline* Timeline = nullptr;  // render files' frame counts and their clips are corrected in place
  std::map<std::string, LoadedClip> Loaded;
  std::function<std::filesystem::path(const NleFile&)> Namer;  // where a file is written
  jsval::Value Film;                                           // handed to every one-clip film
  std::vector<NlePicture> Pictures;
  std::string DraftFormat;                    // "jianying" or "capcut" for a draft, else empty
  std::string Alpha;                          // drafts: "auto", "png", "prores"; else "prores4444" or "png"
  std::optional<ffmpeg::Format> StillFormat;  // for renders without a format pair
  std::optional<std::string> Encoder;         // the job's encoder so far
  std::function<bool(const std::filesystem::path&)> Outside;  // files outside the root that may be served
};

// The render formats of an export, settled before any render.
struct PageFormats {
  std::optional<ffmpeg::Format> Main, Clear;
  bool Pair = false;  // Main and Clear both given: keepChanges only after a fall-back
};

// Renders every file of the timeline whose job is "render" at Namer's path, reporting frames done
// over all clips through the sink's Rendered (share 0.88) and the encoder used through Encoder.
// "cancelled" once `ctx` ended (even after a clip failed), else the first clip's error; the other
// renders are stopped after a failure. No render file: returns at once, nothing reported.
Status DrawPages(const Context& ctx, const exports::Sink& sink, const DrawInput& in, const PageDeps& deps);

}  // namespace fw::nle
