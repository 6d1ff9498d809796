// Small disk helpers the library's sources share; not for other packages.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace fw::library {

// Whether anything (a dangling link too) is at the path.
bool entryExists(const std::filesystem::path& p);
// Whether the path is a folder, links followed.
bool isDir(const std::filesystem::path& p);
// The folder with its parents.
Status makeDir(const std::filesystem::path& p);
// The .film folder with the file that keeps version-control tools out of it.
Status markToolData(const std::filesystem::path& root);

}  // namespace fw::library
