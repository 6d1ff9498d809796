// The inner steps behind platform's `desktop.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include <vector>

#include "platform/desktop.h"

namespace fw::platform {

// The gdbus command line that asks FileManager1 for `method` ("ShowFolders" or "ShowItems").
std::vector<std::string> fileManagerCall(const Desktop& d, const std::string& method,
                                         const std::filesystem::path& path);

}  // namespace fw::platform
