// The project library as the studio sees it: the library of this studio's data folder, and the
// few look-ups the routes, the watcher and the film origin make of it.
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

// The library of the data folder (Home) with the machine's facts, as they are now.
library::Library Library();
// The listed projects, in the library's order (the library folder taken in).
Result<std::vector<Project>> ListProjects();
// The listed project of that id, or ErrNoSuchProject.
Result<Project> ProjectByID(std::string_view id);

}  // namespace fw::studio
