// The studio's update routes under /api: GET /version (the program's version, the newest known and
// whether this studio checks; "?check=1" asks the service now) and POST /update (starts the update
// program, 202 with the run, or 409 with the reason's code word).
//
//   auto updates = std::make_shared<update::Updates>(deps);
//   update::AddRoutes(api, {.Service = updates});   // in the program's routehost::RouteAdder
//   // GET /api/version ->
//   {"version":"0.4.0","latest":"0.4.1","newer":true,"checkedAt":...,"checking":true,"source":false}
#pragma once

#include <memory>

#include "route/web.h"
#include "update/update.h"

namespace fw::update {

struct RouteDeps {
  std::shared_ptr<Updates> Service;  // the studio's one; lives as long as the router
};

// Adds the update routes to the studio's key group.
void AddRoutes(route::Router::Group& api, const RouteDeps& d);

}  // namespace fw::update
