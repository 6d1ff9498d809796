#include "cmd/frindlewick/commands.h"
#include "cmd/frindlewick/internal.h"
#include "engine/look.h"

namespace fw::cli {

Result<LookReport> runLook(const LookRequest& req) {
  auto r = engine::Look(req.tools, req.folder, req.count, req.moment, req.stretch);
  if (!r) {
    // The command line tells usage errors by its own identity; the text stays the engine's.
    if (r.error().Is(engine::ErrLookUsage)) return Fail(Error(r.error().text(), ErrLookUsage));
    return Fail(r.error());
  }
  return LookReport{r->ok, std::move(r->lines), std::move(r->files)};
}

}  // namespace fw::cli
