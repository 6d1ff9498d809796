// The project library's record of one project, the failures of library operations, and the path
// tests the library decides with. Everything here reads the disk afresh; nothing is cached.
//   library::Project p = *lib.ProjectByID(id);
//   std::string json = library::MarshalJSON(p);  // {"id":…,"path":…,"name":…,"openedAt":…,…}
//   if (library::missingReason(p.Path) == "film") …
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fw::library {

// One library entry as the editor and the other subsystems see it.
struct Project {
  std::string ID;
  std::string Path;  // absolute, links resolved
  std::string Name;  // the last element of Path
  std::int64_t OpenedAt = 0;
  bool Missing = false;
  std::string MissingReason;  // "folder", "film" or ""
  std::int64_t CreatedAt = 0;
  std::optional<double> Duration;  // seconds, from the duration cache
  std::string FolderID;
  std::optional<std::int64_t> Cover;  // the cover file's time, ms
};

// The record's JSON: "id", "path", "name", "openedAt", "missing", "missingReason" (when not empty),
// "createdAt", "duration" (when known), "folderId" (when not empty), "cover" (when known).
std::string MarshalJSON(const Project& p);

// The identity of a library operation's refusal, which carries the message for the person, the HTTP
// status the routes answer and a code word for the editor ("not-found", "no-film", "inside-itself",
// "not-absolute", "listed"; none in most refusals).
inline constexpr ErrorId ErrProject{"project refusal"};
// An id that no listed project has (answered 404 without a code).
inline constexpr ErrorId ErrNoSuchProject{"no such project"};

// Whether the error is a project refusal or holds one ("no such project" included).
bool IsProjectError(const Error& e);

// Why a project folder cannot be used now: "folder" when the path is not an existing folder, "film"
// when its film.html is missing or not a regular file (a folder, or a link that leads out of the
// project, counts as missing; a link to a regular file inside it is the film), "" otherwise.
std::string missingReason(const std::filesystem::path& folder);
// The path with its links resolved as far as its leading part exists, the rest joined back on; the
// path itself (made absolute) when not even the root resolves.
std::filesystem::path realish(const std::filesystem::path& p);

// Whether `path` is `folder` or lies inside it: by identity when the folder exists (so links and
// other spellings count), by the resolved texts when it does not.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder);

// The first cover file of .film (cover.jpg, .png, .webp, .gif) that is a regular file.
struct CoverFile {
  std::filesystem::path Path;
  std::string Type;  // image/jpeg, image/png, image/webp or image/gif
  std::int64_t At = 0;
};
std::optional<CoverFile> readCover(const std::filesystem::path& root);

}  // namespace fw::library
