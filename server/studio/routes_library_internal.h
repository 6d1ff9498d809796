// The inner steps behind studio's public headers, shared by its sources and its tests.
#pragma once

#include <memory>

#include "fetch/jobs.h"
#include "studio/routes_library.h"

namespace fw::studio {

// The location routes, then GET and POST /projects, PATCH and DELETE /projects/:id, POST
// /projects/:id/locate and /projects/:id/reveal, POST /projects/folders, PATCH and DELETE
// /projects/folders/:id, PUT /projects/:id/folder, the cover routes, then the browse and dialog
// routes.
void projectRoutes(route::Router::Group& api, const std::shared_ptr<Editor>& e);

// Answers a project path that cannot be used: a file operation's failure (ErrFile) as fail does, 400
// for one outside the project, 500 for anything else.
void pathFail(route::Ctx& c, const Error& err);

// PUT, POST and DELETE /projects/:id/cover (the cover: {"cover": its time or null}; 413 too large,
// 415 not a picture, 404 a file not there) and GET /projects/:id/poster (the cover, else the film's
// poster: 404 an empty film, 503 code "drawing" while it is drawn, 501 without a page drawing).
void coverRoutes(route::Router::Group& api, const std::shared_ptr<Editor>& e);

// POST /projects/fetch, GET and DELETE /projects/fetch/:jobId: the background fetches of films
// from repository addresses into the library, run by the job table.
void fetchRoutes(route::Router::Group& api, const std::shared_ptr<fetch::Fetches>& jobs);
// Answers a fetch failure: a fetch failure with its status {"error", "code"}, anything else 500.
void fetchFail(route::Ctx& c, const Error& err);

// GET /locations, PUT /locations/projects and POST /locations/:which.
void locationRoutes(route::Router::Group& api, const std::shared_ptr<Editor>& e);

// GET /browse (the folders below the home folder, with places and recent folders), POST
// /pick-folder and POST /pick-files (the system's dialogs; 501 without one).
void browseRoutes(route::Router::Group& api, const std::shared_ptr<Editor>& e);

}  // namespace fw::studio
