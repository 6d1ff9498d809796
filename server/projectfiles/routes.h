// The project-file routes of the studio: the listing of a project's files, the shell routes around
// a project (library folder records, preferences, the opening note), the project's settings and
// markers, uploads, folders and deletion to the trash, and the text of pages. The studio does not
// link this package; the program adds its routes through the studio's RouteAdder.
//   studio::StartOptions opts;
//   opts.Routes.push_back(projectfiles::Routes);
//   auto s = studio::Start(opts);  // GET /api/projects/:id/files and the rest now answer
#pragma once

#include <memory>

#include "studio/editor.h"

namespace fw::projectfiles {

// Adds every route of the package to the studio's key group.
void Routes(studio::Router::Group& api, const std::shared_ptr<studio::Editor>& e);

// The shell routes: GET /projects/folders, GET and PATCH /prefs, POST /projects/:id/opened,
// GET /projects/:id/files, GET and PATCH /projects/:id/settings, GET and PUT /projects/:id/markers.
void shellRoutes(studio::Router::Group& api, const std::shared_ptr<studio::Editor>& e);

// PUT and DELETE /projects/:id/files (uploads, deletion to the trash), POST /projects/:id/folders,
// and the routes of mediaRoutes.
void filesRoutes(studio::Router::Group& api, const std::shared_ptr<studio::Editor>& e);
// PATCH /projects/:id/files (moves with relinking), POST files/bring, files/relink, files/collect,
// files/audio and files/still; filesRoutes adds them.
void mediaRoutes(studio::Router::Group& api, const std::shared_ptr<studio::Editor>& e);
// GET and PUT /projects/:id/page (page text by revision).
void pageTextRoutes(studio::Router::Group& api, const std::shared_ptr<studio::Editor>& e);

}  // namespace fw::projectfiles
