// The Saved library's routes on the studio's key group: the listing, uploads, moves and renames,
// deletion to the trash, new folders, bringing in outside files by full path, and showing an item
// in the file manager. The program hands them what they need of the running studio:
//   opts.Routes.push_back([](route::Router::Group& api, const routehost::RouteHost& h) {
//     saved::AddRoutes(api, {.Library = {.Root = root}, .FilmOrigin = h.FilmOrigin, .Reveal = h.Reveal});
//   });  // GET /api/saved/files now answers the listing
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "filmorigin/origin.h"
#include "guard/guard.h"
#include "jsval/value.h"
#include "media/media.h"
#include "media/pageframe.h"
#include "route/web.h"
#include "saved/store.h"

namespace fw::saved {

// Draws the poster of a clip of a project: (project root, the project's page address on the film
// origin, the item's length in ms, the clip) -> the JPEG, none for a sound, or the failure. Called
// on the saving request's task.
using ClipPosterFn =
    std::function<Result<Picture>(const std::filesystem::path& project, const std::string& base,
                                  double durationMs, const jsval::Value& clip)>;

// What clipPoster draws with; each may be null, which leaves those posters out.
struct PosterDeps {
  std::shared_ptr<media::Media> Media;        // frames of videos and pictures of stills
  std::shared_ptr<media::PageFrames> Frames;  // pictures of pages
};

struct RouteDeps {
  Store Library;                        // the Saved root and clock
  filmorigin::FilmOrigin* FilmOrigin = nullptr;  // serves the root's pages; null: the listing's folder is ""
  // Opens a folder in the file manager without waiting; null: the desktop's own. Called on the
  // request's task.
  std::function<void(const std::filesystem::path& folder)> OpenFolder;
  // Shows an item selected in its folder without waiting; null: the desktop's own. Called on the
  // request's task.
  std::function<void(const std::filesystem::path& item)> Reveal;
  // The media derivation run over the Saved root; null: the media route answers 501.
  std::shared_ptr<media::Media> Media;
  // The studio's project guard; null: the project save and take routes are left out.
  const guard::ProjectGuard* Projects = nullptr;
  // The poster of a saved clip; null: clipPoster with Media and Frames.
  ClipPosterFn ClipPoster;
  std::shared_ptr<media::PageFrames> Frames;
};

// The film origin's id of the Saved root: a NUL and "saved", which no project id can be.
inline const std::string kSavedPageID("\0saved", 6);

// GET, PUT, PATCH, DELETE /saved/files, POST /saved/folders, /saved/files/bring, /saved/reveal,
// the media routes and (with Projects) the project routes; first removes the import temporaries
// that killed uploads, bring-ins and saves left in the Saved root (project::SweepImportTemps).
void AddRoutes(route::Router::Group& api, const RouteDeps& d);

}  // namespace fw::saved
