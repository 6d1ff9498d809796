// What a project holds, as the media pool and the project editor list it: the files under assets/
// (with their folders, the folders the person made and the links), and the pages found near the
// project's root; and the small naming helpers the other file operations share.
//   Listing l = ListFiles("/home/ann/films/trailer");
//   for (const ListedFile& f : l.files) show(f.path, f.kind, f.size);
//   std::string json = ListingJSON(l);  // the reply of GET /api/projects/:id/files
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::projectfiles {

struct ListedFile {
  std::string path;  // project-relative, with "/"
  std::string kind;  // kindOf the name
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // milliseconds since 1970
  std::int64_t added = 0;  // a link's own time; a plain file's mtime
};

struct ListedPage {
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};

struct ListedLink {
  std::string path;  // the link's project-relative path
  std::string to;    // its target, joined to the link's folder when relative
  bool missing = false;
};

struct Listing {
  std::vector<ListedFile> files;     // in name collation order
  std::vector<std::string> folders;  // folders under assets/ (assets itself not listed)
  std::vector<std::string> made;     // folders under assets/ (assets included) holding .gitkeep
  std::vector<ListedPage> pages;     // pages of the root and three levels below it
  std::vector<ListedLink> links;     // links under assets/, in the order met
};

// The listing of a project folder: assets down to eight folder levels below assets/, each real
// folder walked once per path (link loops end), pages down to three levels below the root outside
// the left-out folders; links are readable into the outside places the data folder `data` allows.
// Never fails: what cannot be read is left out.
Listing ListFiles(const std::filesystem::path& data, const std::filesystem::path& root);
// The reply object {files, folders, made, pages, links} as compact JSON.
std::string ListingJSON(const Listing& l);

// The listing kind of a file name: "page", "image", "video", "audio" or "other".
std::string_view kindOf(std::string_view name);
// A file time in milliseconds since 1970, rounded as Math.round does.
std::int64_t msOf(const struct timespec& t);

// Entry names of a folder in byte order; none when it cannot be read.
std::vector<std::string> EntryNames(const std::filesystem::path& dir);

// Whether a comes before b in the root locale's collation with numeric runs compared by value, as
// the browser's Intl.Collator('und', {numeric: true}) orders them. Safe from any thread.
bool CollateLess(std::string_view a, std::string_view b);

}  // namespace fw::projectfiles
