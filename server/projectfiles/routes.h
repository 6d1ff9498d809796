// The project-file routes of the studio: the listing of a project's files, the shell routes around
// a project (library folder records, preferences, the opening note), the project's settings and
// markers, uploads, folders and deletion to the trash, and the text of pages. The studio does not
// link this package; the program adds its routes through the studio's RouteAdder:
//   opts.Routes.push_back([](route::Router::Group& api, const routehost::RouteHost& h) {
//     projectfiles::AddRoutes(api, {.Projects = h.Projects, .Writes = h.Writes});
//   });  // GET /api/projects/:id/files and the rest now answer
#pragma once

#include "base/tools.h"
#include "filmwrite/filmwrite.h"
#include "guard/guard.h"
#include "library/library.h"
#include "route/web.h"

namespace fw::projectfiles {

struct RouteDeps {
  const guard::ProjectGuard* Projects = nullptr;  // the studio's; outlives the router
  filmwrite::Pipeline* Writes = nullptr;          // the studio's film write pipeline; outlives the router
  // The studio's project library over its data folder; outlives the router.
  const library::Library* Library = nullptr;
  ToolPaths Tools;  // the ffmpeg and ffprobe the media tools and the upload check start
};

// Adds every route of the package to the studio's key group.
void AddRoutes(route::Router::Group& api, const RouteDeps& d);

}  // namespace fw::projectfiles
