/*
 * Registers the package's routes by passing one group through three registration functions.
 */
#include "projectfiles/routes.h"

#include "projectfiles/internal.h"

namespace fw::projectfiles {

void AddRoutes(route::Router::Group& api, const RouteDeps& d) {
  shellRoutes(api, d);
  filesRoutes(api, d);
  pageTextRoutes(api, d);
}

}  // namespace fw::projectfiles
