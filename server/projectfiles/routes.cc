#include "projectfiles/routes.h"

namespace fw::projectfiles {

void AddRoutes(route::Router::Group& api, const RouteDeps& d) {
  shellRoutes(api, d.Projects);
  filesRoutes(api, d.Projects);
  pageTextRoutes(api, d.Projects);
}

}  // namespace fw::projectfiles
