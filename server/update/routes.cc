/*
 * Turns the state of one shared Updates into JSON answers and passes update requests on to it.
 */
#include "update/routes.h"

#include "route/answer.h"

namespace fw::update {

namespace {

using route::Ctx;
using route::JSONValue;
using route::Obj;

Obj runJSON(const RunStatus& r) {
  Obj o{{"status", r.Status}, {"version", r.Version}};
  if (!r.Error.empty()) o.Add("error", r.Error);
  return o;
}

void version(Ctx& c, Updates& u) {
  const UpdateDeps& d = u.deps();
  bool checking = Checking(d.Env);
  std::optional<Known> known;
  // When checking is off, nothing is asked: latest and checkedAt become null and newer is false.
  if (checking) known = u.Latest(c.Query("check") == "1", d.AskLimit);
  Obj o;
  o.Add("version", d.Version);
  o.Add("latest", known ? JSONValue(known->Latest) : JSONValue(nullptr));
  o.Add("newer", known.has_value() && Older(d.Version, known->Latest));
  o.Add("checkedAt", known ? JSONValue(known->CheckedAt) : JSONValue(nullptr));
  o.Add("checking", checking);
  o.Add("source", false);
  // The key is absent until a run has been started.
  if (auto cur = u.Current()) o.Add("update", runJSON(*cur));
  route::writeJSON(c, 200, o);
}

void post(Ctx& c, Updates& u) {
  auto run = u.Update();
  // A refusal from Update carries its own status and code word, which fail receives with the
  // error.
  if (!run) return route::fail(c, run.error());
  route::writeJSON(c, 202, Obj{{"update", runJSON(*run)}});
}

}  // namespace

void AddRoutes(route::Router::Group& api, const RouteDeps& d) {
  // Each handler captures a copy of this pointer, so the service outlives the call to AddRoutes.
  std::shared_ptr<Updates> u = d.Service;
  api.GET("/version", {[u](Ctx& c) { version(c, *u); }});
  api.POST("/update", {[u](Ctx& c) { post(c, *u); }});
}

}  // namespace fw::update
