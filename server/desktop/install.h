// The update install of this platform: the package is a gzip-compressed tar of the install folder's
// content. It is unpacked into a new hidden folder beside the install folder, and the two are swapped
// in one rename, so the install folder is at every moment either the old build or the new one. The
// old build is left under a hidden name beside it and removed at the next start.
//   auto old = desktop::ReplaceInstallFolder(programFolder, verifiedBytes, "frindlewick_desktop");
//   desktop::RemoveLeftoverInstallFolders(desktop::LeftoverInstallFolders(programFolder), &log);
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/log.h"

namespace fw::desktop {

// Unpacks the package into ".<name>.new-<random>" beside `install`, checks that it holds the
// executable file `program` at its top, and swaps it with `install` (RENAME_EXCHANGE); gives where
// the old build now lies (".<name>.old-<random>"). Errors (ErrUpdateInstallFailed, why after it):
// an install folder that is no real folder, a package tar does not unpack, no program in it, the
// swap failing; the new folder is then removed and the install folder is untouched.
Result<std::filesystem::path> ReplaceInstallFolder(const std::filesystem::path& install,
                                                   std::string_view package, std::string_view program);

// The folders earlier installs left beside `install`: real folders (not links) named
// ".<name>.old-" or ".<name>.new-" followed by something, in listing order.
std::vector<std::filesystem::path> LeftoverInstallFolders(const std::filesystem::path& install);
// Removes each with everything in it, logging each; gives the number removed.
int RemoveLeftoverInstallFolders(const std::vector<std::filesystem::path>& folders, Log* log);

}  // namespace fw::desktop
