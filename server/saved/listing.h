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

#include "jsval/value.h"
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

}  // namespace fw::saved
