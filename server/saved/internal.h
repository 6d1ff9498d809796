// The inner steps behind saved's public headers, shared by its sources and its tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"
#include "route/web.h"
#include "saved/routes.h"
#include "saved/steps.h"
#include "saved/store.h"
#include "saved/taking.h"

namespace fw::saved {

// The poster of a clip: a page drawn 480 wide at its start plus half the length (its own poster
// moment when the length is unknown) with its overrides and size, a video's frame at that moment,
// a still's picture; a sound or an unknown file has none. Errors: the drawing's.
Result<Picture> clipPoster(const PosterDeps& d, const std::filesystem::path& project, const std::string& base,
                           double durationMs, const jsval::Value& clip);

// GET /saved/file (a file's bytes with ranges and conditional requests), /saved/poster (a bundle's
// poster.jpg) and /saved/media (probe, poster, frame and wave of a Saved file).
void mediaRoutes(route::Router::Group& api, const RouteDeps& d);
// POST /projects/:id/saved (save clips, groups and files of the project) and /projects/:id/saved/take.
void projectRoutes(route::Router::Group& api, const RouteDeps& d);

// The Saved root made to exist; answers its failure and gives none.
std::optional<std::filesystem::path> savedLib(route::Ctx& c, const RouteDeps& d);
// The part below the root a request value names; answers 400 and gives none when it names none.
std::optional<std::string> savedRel(route::Ctx& c, const jsval::Value& v);

// The regular files below `folder` as "/"-separated relative paths, in walking order; folders,
// links, special files and unreadable entries are passed over, a missing folder gives none.
std::vector<std::string> bundleFiles(const std::filesystem::path& folder);

// Takes the item the value names into the project: a plain file gives {path} where it landed, a
// page bundle {path}, a clip bundle {clip} and a group bundle {clips: [{track?, at?, clip}]}, every
// src under the place. A file already at its place is kept as it is. Errors: libraryRoot's, notAPlace,
// 400 "a thing in Saved, please" for the root, the path refusals, 404 "That is not in Saved any
// more.", 400 "That is a folder: open it and pick what is in it.", 422 "That saved item is damaged:
// ..." for a bundle that names a file outside its place or whose files folder is a link, no folder
// or in a guarded place (the data folder, the system's own), importFile's and copyIn's.
Result<jsval::Value> takeSaved(const Store& s, const std::filesystem::path& project,
                               const jsval::Value& place);

}  // namespace fw::saved
