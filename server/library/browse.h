// The in-app folder browser: the folders below the user's home folder, one folder at a time, with
// the places (home, the projects library, Desktop …) and the folders of recent projects beside them.
//   auto listing = library::browseFolder("Films", "/home/ann");      // /home/ann/Films, sorted
//   if (!listing && listing.error().Is(library::ErrBrowse)) listing.error().Code();  // "outside"…
//   library::Places near = library::browsePlaces("/home/ann", lib.LibraryRoot(), projectPaths);
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fw::library {

// The identity of a refusal of the browser, answered with its status and code: 404 `not-found`,
// 403 `outside`, 400 `file`, 403 `denied`.
inline constexpr ErrorId ErrBrowse{"browse refusal"};

// At most this many folders are listed at once.
inline constexpr std::size_t kBrowseLimit = 1000;

struct BrowseEntry {
  std::string name;
  std::string path;  // the listed folder joined with the name, links not resolved
  bool film = false;
};

struct Listing {
  std::string path;                   // the listed folder, links resolved
  std::string root;                   // the home folder, links resolved
  std::optional<std::string> parent;  // none for the home folder itself
  std::string name;
  bool film = false;
  std::vector<BrowseEntry> folders;  // at most kBrowseLimit, in collation order
  bool more = false;                 // there were more than kBrowseLimit
};

struct Place {
  std::string id;  // home, library, desktop, documents, downloads, movies or videos
  std::string path;
};
struct Places {
  std::vector<Place> places;
  std::vector<std::string> recent;  // at most 4 folders holding recent projects
};

// Whether `path` is `root` or lies below it, by their texts (a relative remainder beginning with
// ".." counts as outside, even "..x").
bool underRoot(const std::filesystem::path& root, const std::filesystem::path& path);

// Lists a folder (relative requests are taken from the home folder; "" is the home folder itself):
// its sub-folders but hidden ones and links leading outside the home folder, sorted by name as
// people read them (case and accents aside, "Take 2" before "Take 10"). Fails with an ErrBrowse refusal for
// a folder that is not there, outside the home folder, a file or not readable, and with the file
// system's error otherwise (an unresolvable home folder included).
Result<Listing> browseFolder(std::string_view requested, const std::filesystem::path& home);

// The places that exist inside the home folder, and the folders holding the given projects (most
// recent first). An unresolvable home folder gives none of either.
Places browsePlaces(const std::filesystem::path& home, const std::filesystem::path& library,
                    const std::vector<std::string>& projectPaths);

}  // namespace fw::library
