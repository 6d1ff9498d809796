// The places outside the projects whose files the studio may serve through links under a project's
// assets/ folder, listed for the whole data folder in links.json.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace fw::medialinks {

// The allowed places: absolute real paths of files and folders.
std::vector<std::string> Places(const std::filesystem::path& dataDir);
// Adds the real path of each given path (paths that do not exist are skipped) and rewrites the file.
Status Add(const std::filesystem::path& dataDir, const std::vector<std::filesystem::path>& paths);
// Whether a real path lies inside an allowed place and not inside the data folder itself.
bool Allowed(const std::filesystem::path& dataDir, const std::filesystem::path& realPath);
// Whether `path` of the project may be read through a link: it lies under the project's assets/
// folder and its real location is allowed.
bool ReadableLink(const std::filesystem::path& dataDir, const std::filesystem::path& project,
                  const std::filesystem::path& path);

// Whether `path` (absolute, real) is `place` or lies below it, element by element.
bool InsidePlace(const std::filesystem::path& path, const std::filesystem::path& place);

// How a real path stands to the places nothing may be brought or copied from: kSystem for the
// system's own (/proc, /sys, /dev, but for the memory disk /dev/shm), kHoldsData for the data
// folder `dataDir` or a folder that holds it (a copy would carry the launch key and the session
// along, a link would hand them out), kInData for a path inside it, kFree for any other (and for
// all but kSystem when `dataDir` is "").
enum class Guard { kFree, kSystem, kHoldsData, kInData };
Guard GuardOf(const std::filesystem::path& dataDir, const std::filesystem::path& real);

}  // namespace fw::medialinks
