#include "routehost/events.h"

#include "jsval/object.h"

namespace fw::routehost {

Result<std::string> MarshalEvent(const Event& e) {
  jsval::Value o = jsval::Object({{"type", e.type}});
  if (!e.to.empty()) jsval::SetAll(o, {{"to", e.to}});
  if (!e.rev.empty()) jsval::SetAll(o, {{"rev", e.rev}});
  if (!e.paths.empty()) jsval::SetAll(o, {{"paths", e.paths}});
  if (e.project) jsval::SetAll(o, {{"project", library::ProjectValue(*e.project)}});
  if (e.moved) jsval::SetAll(o, {{"moved", true}});
  if (!e.op.empty()) jsval::SetAll(o, {{"op", e.op}});
  if (!e.phase.empty()) jsval::SetAll(o, {{"phase", e.phase}});
  if (e.done) jsval::SetAll(o, {{"done", *e.done}});
  if (e.total) jsval::SetAll(o, {{"total", *e.total}});
  if (!e.job.IsUndefined()) o.Set("job", e.job);
  if (!e.ask.IsUndefined()) o.Set("ask", e.ask);
  if (!e.id.empty()) jsval::SetAll(o, {{"id", e.id}});
  if (!e.notice.IsUndefined()) o.Set("notice", e.notice);
  if (!e.agent.IsUndefined()) o.Set("agent", e.agent);
  return jsval::StringifyFinite(o);
}

}  // namespace fw::routehost
