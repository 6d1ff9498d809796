// What the studio hands the packages whose routes it serves, as interfaces only: the project guard,
// the event hub, the film origin, the film write pipeline and the facts of the running studio. The
// studio fills it in while it builds its router (studio::EditorDeps::Routes); no route package links
// the studio.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "filmorigin/origin.h"
#include "filmwrite/filmwrite.h"
#include "guard/guard.h"
#include "library/library.h"
#include "problems/log.h"
#include "route/web.h"
#include "routehost/events.h"

namespace fw::routehost {

// What the studio hands the route packages above it while it builds its router: the parts of the
// running studio their routes build on. Each pointer lives as long as the router; one may be null
// in an editor a test builds without that part.
struct RouteHost {
  const guard::ProjectGuard* Projects = nullptr;  // the editor's project guard
  ProjectHub* Events = nullptr;                   // the event hub of the project sockets
  filmorigin::FilmOrigin* FilmOrigin = nullptr;   // the film origin
  filmwrite::Pipeline* Writes = nullptr;          // the film write pipeline every writer goes through
  problems::Log Log;                              // where failures nobody asked for are told
  const library::Library* Library = nullptr;      // the studio's project library over its data folder
  std::string Key;                                // the launch key
  std::function<std::string()> Origin;            // the editor origin; called on a request's task
  // Shows a file or folder selected in the file manager without waiting (the desktop's own unless
  // the editor was handed another). Called on the request's task.
  std::function<void(const std::filesystem::path& item)> Reveal;
  // The router itself, for the few routes outside the key group (the host guard still holds).
  route::Router* Root = nullptr;
  // Sends the editor-wide event of `type` (no other member) to every open editor page; from any
  // thread, without waiting. Does nothing in an editor without sockets.
  std::function<void(const std::string& type)> TellPages;
  // The number of open editor pages, visible or not; 0 in an editor without sockets.
  std::function<int()> OpenPages;
};

// How a package above the studio adds its routes to the key group (/api, behind the launch key)
// without the studio linking it: the studio calls each adder once, while its router is built, and
// the adder hands the package's AddRoutes what it needs of the host. Example:
//   opts.Routes.push_back([](route::Router::Group& api, const routehost::RouteHost& h) {
//     projectfiles::AddRoutes(api, {.Projects = h.Projects});
//   });
using RouteAdder = std::function<void(route::Router::Group& api, const RouteHost& host)>;

}  // namespace fw::routehost
