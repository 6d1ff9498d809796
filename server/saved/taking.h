// Taking an item of the Saved library into a project: a plain file is imported into assets/, a
// bundle's files are copied under saved/<its place>, and the answer is what the editor inserts.
//   auto got = saved::takeSaved(store, project, Value::NewString("saved/Intros/Logo sting"));
//   // {"clip": {..., "src": "saved/Intros/Logo-sting/assets/logo.mp4", ...}}
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"
#include "saved/store.h"

namespace fw::saved {

// The regular files below `folder` as "/"-separated relative paths, in walking order; folders,
// links, special files and unreadable entries are passed over, a missing folder gives none.
std::vector<std::string> bundleFiles(const std::filesystem::path& folder);

// Takes the item the value names into the project: a plain file gives {path} where it landed, a
// page bundle {path}, a clip bundle {clip} and a group bundle {clips: [{track?, at?, clip}]}, every
// src under the place. A file already at its place is kept as it is. Errors: libraryRoot's, notAPlace,
// 400 "a thing in Saved, please" for the root, the path refusals, 404 "That is not in Saved any
// more.", 400 "That is a folder: open it and pick what is in it.", importFile's and copyIn's.
Result<jsval::Value> takeSaved(const Store& s, const std::filesystem::path& project,
                               const jsval::Value& place);

}  // namespace fw::saved
