// The studio's diagnostics routes under /api: GET /doctor (the report and whether all is fine), GET
// /diagnostics/problems (the recent problem log entries, newest first) and POST /diagnostics/export
// (the masked archive, shown in the file manager).
//
//   diagnostics::AddRoutes(api, {.Facts = deps, .Origin = host.Origin});   // in a routehost::RouteAdder
//   // POST /api/diagnostics/export {"conversations":false} -> {"path":".../Frindlewick diagnostics
//   ....zip","files":[...],...}
#pragma once

#include <memory>

#include "diagnostics/diagnostics.h"
#include "route/web.h"

namespace fw::diagnostics {

struct RouteDeps {
  DiagnosticsDeps Facts;  // with the studio's launch key, which the diagnostics hide
  // The editor origin the report names; called on a request's task. Null: none.
  std::function<std::string()> Origin;
};

// Adds the diagnostics routes to the studio's key group.
void AddRoutes(route::Router::Group& api, const RouteDeps& d);

}  // namespace fw::diagnostics
