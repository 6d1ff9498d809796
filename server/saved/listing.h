// The whole Saved library as the editor shows it: plain files and bundles (one entry each, with a
// short summary of what a bundle holds), the folders, and where a bundle's poster is.
//   auto l = saved::listLibrary(store);                 // walks the root, up to 8 folder levels
//   route::Obj reply = saved::listingObj(*l);          // {files, folders, made, pages, links}
//   auto jpg = saved::bundlePoster(store, Value::NewString("saved/Intros/Logo"));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"
#include "route/reply.h"
#include "saved/store.h"

namespace fw::saved {

// One entry of the listing: a plain file, or a bundle (Saved set).
struct LibEntry {
  std::string Path;  // its library path
  std::string Kind;  // the listing kind of the file, or of a bundle's main file
  std::int64_t Size = 0;
  std::int64_t Mtime = 0;            // a file's modification time, a bundle's savedAt (ms since 1970)
  std::int64_t Added = 0;            // the same as Mtime
  std::optional<std::string> Saved;  // a bundle's summary as compact JSON
};

struct LibListing {
  std::vector<LibEntry> Files;       // by numeric root-locale collation of the paths
  std::vector<std::string> Folders;  // library paths of the folders that are not bundles, by UTF-16 order
};

// Walks the library (made when missing). Never fails but for libraryRoot: unreadable folders and
// malformed records only leave things out or make ordinary folders.
Result<LibListing> listLibrary(const Store& s);
// {files, folders, made (the folders again), pages: [], links: {}} in that order.
route::Obj listingObj(const LibListing& l);

// The main file of a record: the clip's src, the first group clip's src, else the page path; "".
std::string mainOf(const jsval::Value& record);
// The entry of the bundle at `rel` below the root with its record.
LibEntry bundleEntry(const std::string& rel, const jsval::Value& record);
// Milliseconds since 1970 of an RFC 3339 date and time (optional fraction, "Z" or an offset).
std::optional<std::int64_t> rfc3339Ms(std::string_view text);

// The full path of the bundle's poster.jpg, "" when it has none (not a regular file, or not
// there). Errors: libraryRoot's, notAPlace, 400 "which file?" for the root, the path refusals.
Result<std::string> bundlePoster(const Store& s, const jsval::Value& place);

}  // namespace fw::saved
