/*
 * Maps a render request onto engine options, renders its folder and returns the result's Out or
 * the engine's error.
 */
#include "cmd/frindlewick/commands.h"
#include "cmd/frindlewick/internal.h"
#include "engine/render.h"

namespace fw::cli {

Result<std::string> runRender(const RenderRequest& req) {
  engine::RenderOpts opts;
  opts.Tools = req.tools;
  opts.Out = req.out;
  // Without a requested rate, FPS keeps its RenderOpts default.
  if (req.fps) opts.FPS = *req.fps;
  opts.Ctx = req.ctx;
  auto r = engine::RenderWith(req.folder, opts);
  if (!r) return Fail(r.error());
  return r->Out;
}

}  // namespace fw::cli
