// The project library as the studio sees it: the few calls the routes and the film origin make of
// it. This is the library's seam. Until the library package lands, the listing is a small
// in-process registry that the studio's tests fill; the calls and their failures stay as they are
// when the library takes over.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fw::studio {

// The library's record of a project; the studio reads its ID and Path and passes the rest on.
struct Project {
  std::string ID;
  std::string Path;
  std::string Name;
};

// An id that no listed project has; its answer is 404.
inline constexpr ErrorId ErrNoSuchProject{"no such project"};

// The listed projects, in the library's order.
Result<std::vector<Project>> ListProjects();
// The listed project of that id, or ErrNoSuchProject.
Result<Project> ProjectByID(std::string_view id);

// Why a project folder cannot be used now: "folder" when the path cannot be examined or is not a
// folder, "film" when its film.html is not a regular file (a link or a folder counts as missing),
// "" otherwise. Reads the disk on every call.
std::string missingReason(const std::filesystem::path& folder);

// Whether `path` is `folder` or lies inside it, once the links of both are resolved as far as
// they exist.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder);

// The registry behind the seam, for tests: adds (or replaces, by id) a project, and empties it.
void putProject(const Project& p);
void clearProjects();
// A listing that fails, for tests of the callers' error paths ("" restores the registry).
void failListing(std::string text);

}  // namespace fw::studio
