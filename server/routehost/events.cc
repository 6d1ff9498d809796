/*
 * Turns event records into the JSON text that editor pages read, adding members in a fixed order.
 */
#include "routehost/events.h"

#include "route/reply.h"

namespace fw::routehost {

std::string ProjectJSON(const library::Project& p) { return library::MarshalJSON(p); }

Result<std::string> MarshalEvent(const Event& e) {
  route::Obj o;
  o.Add("type", e.type);
  if (!e.to.empty()) o.Add("to", e.to);
  if (!e.rev.empty()) o.Add("rev", e.rev);
  if (!e.paths.empty()) o.Add("paths", e.paths);
  // The project is JSON text already, so it goes in raw; as a plain string it would arrive quoted.
  if (e.project) o.Add("project", route::RawJSON{ProjectJSON(*e.project)});
  if (e.moved) o.Add("moved", true);
  if (!e.op.empty()) o.Add("op", e.op);
  if (!e.phase.empty()) o.Add("phase", e.phase);
  // Tests whether a count is set, not its value: a `done` of 0 is still written.
  if (e.done) o.Add("done", *e.done);
  if (e.total) o.Add("total", *e.total);
  if (!e.job.IsUndefined()) o.Add("job", route::rawValue(e.job));
  if (!e.ask.IsUndefined()) o.Add("ask", route::rawValue(e.ask));
  if (!e.id.empty()) o.Add("id", e.id);
  if (!e.notice.IsUndefined()) o.Add("notice", route::rawValue(e.notice));
  if (!e.agent.IsUndefined()) o.Add("agent", route::rawValue(e.agent));
  return o.Marshal();
}

}  // namespace fw::routehost
