// The project library as the studio sees it: the library of this studio's data folder, read once
// where the program starts and handed to the studio (StartOptions::Library).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "library/library.h"

namespace fw::studio {

using library::ErrNoSuchProject;
using library::missingReason;
using library::Project;
using library::within;

// The library of no data folder, for a studio or editor handed none (tests that use no library).
library::Library LibraryOfNoFolder();

}  // namespace fw::studio
