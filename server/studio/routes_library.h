// The project library's routes of the key group: listing, opening and creating projects, and the
// library folders the person files projects in.
#pragma once

#include <memory>

#include "base/error.h"
#include "jsval/value.h"
#include "studio/editor.h"

namespace fw::studio {

// The location routes, then GET and POST /projects, PATCH and DELETE /projects/:id, POST
// /projects/:id/locate, POST /projects/folders, PATCH and DELETE /projects/folders/:id and
// PUT /projects/:id/folder.
void projectRoutes(Router::Group& api, const std::shared_ptr<Editor>& e);

// Answers a library failure: a ProjectError with its status (400 when 0), {"error", "code"?}; a
// project-folder refusal (or an error wrapping one) 400; anything else 500.
void projectFail(Ctx& c, const Error& err);

// GET /locations, PUT /locations/projects and POST /locations/:which.
void locationRoutes(Router::Group& api, const std::shared_ptr<Editor>& e);

}  // namespace fw::studio
