// The studio's font routes: GET /api/fonts (the computer's installed families) and
// GET /api/projects/:id/fonts?page= (the families the project declares, and one page's fonts; 410
// "missing-film" for a project without film.html). The studio does not link this package; the program adds the routes through the studio's RouteAdder.
//
//   opts.Routes.push_back([](route::Router::Group& api, const routehost::RouteHost& h) {
//     fonts::AddRoutes(api, {.Projects = h.Projects});  // scans fontconfig's folders
//   });
//   // GET /api/fonts -> {"fonts":[{"family":"DejaVu Sans","locale":"latin","role":"",...}]}
#pragma once

#include <memory>

#include "fonts/installed.h"
#include "fonts/project.h"
#include "guard/guard.h"
#include "route/web.h"

namespace fw::fonts {

struct RouteDeps {
  const guard::ProjectGuard* Projects = nullptr;  // the studio's; outlives the router
  // The installed families, scanned on the first GET /api/fonts; null: fontconfig's folders.
  std::shared_ptr<InstalledFonts> Installed;
  // The facts of the projects' style files; null: a cache of the routes' own.
  std::shared_ptr<ProjectFontsCache> Styles;
};

// Adds the font routes to the studio's key group.
void AddRoutes(route::Router::Group& api, RouteDeps d);

}  // namespace fw::fonts
