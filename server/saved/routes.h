// The Saved library's routes on the studio's key group: the listing, uploads, moves and renames,
// deletion to the trash, new folders, bringing in outside files by full path, and showing an item
// in the file manager. The program hands them what they need of the running studio:
//   opts.Routes.push_back([](route::Router::Group& api, const studio::RouteHost& h) {
//     saved::AddRoutes(api, {.Library = {.Root = root}, .FilmOrigin = h.FilmOrigin, .Reveal = h.Reveal});
//   });  // GET /api/saved/files now answers the listing
#pragma once

#include <filesystem>
#include <functional>

#include "route/web.h"
#include "saved/store.h"
#include "studio/pages.h"

namespace fw::saved {

struct RouteDeps {
  Store Library;                        // the Saved root and clock
  studio::Pages* FilmOrigin = nullptr;  // serves the root's pages; null: the listing's folder is ""
  // Opens a folder in the file manager without waiting; null: the desktop's own. Called on the
  // request's task.
  std::function<void(const std::filesystem::path& folder)> OpenFolder;
  // Shows an item selected in its folder without waiting; null: the desktop's own. Called on the
  // request's task.
  std::function<void(const std::filesystem::path& item)> Reveal;
};

// The film origin's id of the Saved root: a NUL and "saved", which no project id can be.
inline const std::string kSavedPageID("\0saved", 6);

// GET, PUT, PATCH, DELETE /saved/files, POST /saved/folders, /saved/files/bring, /saved/reveal.
void AddRoutes(route::Router::Group& api, const RouteDeps& d);

}  // namespace fw::saved
