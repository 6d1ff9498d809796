// The studio's routes for the film's captions: the film's subtitles, one subtitle retyped, the
// subtitles of one media file with the undo and redo of their writes, the subtitle style, and the
// transcription and translation of the film's heard files through the account. The studio does not
// link this package; the program adds its routes through the studio's RouteAdder:
//   opts.Routes.push_back([client](route::Router::Group& api, const routehost::RouteHost& h) {
//     captionroutes::AddRoutes(api, {.Projects = h.Projects, .Writes = h.Writes, .Home = client});
//   });  // GET /api/projects/:id/captions and the rest now answer
#pragma once

#include <memory>
#include <string>

#include "base/tools.h"
#include "filmwrite/filmwrite.h"
#include "guard/guard.h"
#include "home/home.h"
#include "route/web.h"

namespace fw::captionroutes {

struct RouteDeps {
  const guard::ProjectGuard* Projects = nullptr;  // the studio's; outlives the router
  filmwrite::Pipeline* Writes = nullptr;          // the studio's film write pipeline; outlives the router
  std::shared_ptr<const home::Client> Home;       // the account; null: nothing can be transcribed
  ToolPaths Tools;                                // the ffmpeg and ffprobe of the probes and transcripts
};

// GET captions, PUT captions/line, GET and PUT captions/source, PUT captions/files, GET and PUT
// subtitles, then the routes of genRoutes.
void AddRoutes(route::Router::Group& api, const RouteDeps& d);

}  // namespace fw::captionroutes
