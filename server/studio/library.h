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

// The library of the data folder (runinfo::Home) with the machine's facts, as the environment
// gives them now: for a program's start, which then hands the one library down.
library::Library LibraryFromEnvironment();

}  // namespace fw::studio
