/*
 * Registers the studio's route sets on one router group, handing each the same shared editor, so
 * they all work on a single state.
 */
#include "studio/routes.h"

#include "studio/agents.h"
#include "studio/internal.h"
#include "studio/routes_library.h"
#include "studio/routes_library_internal.h"
#include "studio/routes_project.h"

namespace fw::studio {
using route::Router;

void AddRoutes(Router::Group& api, const std::shared_ptr<Editor>& e) {
  projectReadRoutes(api, e);
  projectRoutes(api, e);
  keptRoutes(api, e);
  agentFilmRoutes(api, e);
  externalAgentRoutes(api, e);
}

}  // namespace fw::studio
