// The skill adder's routes (routes.cc): POST /skills/preview ({"url"} or {"folder"}: stage a copy
// and tell what is in it), /skills/commit ({"id", "covers"?}) and /skills/discard ({"id"}), each
// answering {"ok": true, ...} or {"ok": false, "error", "code"} with the failure's status.
//
//   skilladd::AddRoutes(api, {.Adds = adds});
#pragma once

#include <memory>

#include "route/web.h"
#include "skilladd/adding.h"
#include "skilladd/staging.h"

namespace fw::skilladd {

struct RouteDeps {
  std::shared_ptr<SkillAdds> Adds;  // the studio's one adder; outlives the router
};

// Adds the three routes to the key group (/api), first sweeping the stages older than an hour that
// a killed studio left in the adder's skills folder (none when the adder has no library).
void AddRoutes(route::Router::Group& api, const RouteDeps& d);

}  // namespace fw::skilladd
