#include "update/routes.h"

#include "route/answer.h"

namespace fw::update {

namespace {

using route::Ctx;

jsval::Value runJSON(const RunStatus& r) {
  jsval::Value o = jsval::Object({{"status", r.Status}, {"version", r.Version}});
  if (!r.Error.empty()) jsval::SetAll(o, {{"error", r.Error}});
  return o;
}

void version(Ctx& c, Updates& u) {
  const UpdateDeps& d = u.deps();
  bool checking = Checking(d.Env);
  std::optional<Known> known;
  if (checking) known = u.Latest(c.Query("check") == "1", d.AskLimit);
  jsval::Value o = jsval::Object({{"version", d.Version},
                                  {"latest", known ? std::optional(known->Latest) : std::nullopt},
                                  {"newer", known.has_value() && Older(d.Version, known->Latest)},
                                  {"checkedAt", known ? std::optional(known->CheckedAt) : std::nullopt},
                                  {"checking", checking},
                                  {"source", false}});
  if (auto cur = u.Current()) jsval::SetAll(o, {{"update", runJSON(*cur)}});
  route::writeJSON(c, 200, o);
}

void post(Ctx& c, Updates& u) {
  auto run = u.Update();
  if (!run) return route::fail(c, run.error());
  route::writeJSON(c, 202, {{"update", runJSON(*run)}});
}

}  // namespace

void AddRoutes(route::Router::Group& api, const RouteDeps& d) {
  std::shared_ptr<Updates> u = d.Service;
  api.GET("/version", {[u](Ctx& c) { version(c, *u); }});
  api.POST("/update", {[u](Ctx& c) { post(c, *u); }});
}

}  // namespace fw::update
