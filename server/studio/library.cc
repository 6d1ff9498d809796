#include "studio/library.h"

#include "runinfo/runinfo.h"

namespace fw::studio {

library::Library Library() { return library::Library(library::FromEnvironment(runinfo::Home())); }

Result<std::vector<Project>> ListProjects() { return Library().ListProjects(); }

Result<Project> ProjectByID(std::string_view id) { return Library().ProjectByID(id); }

}  // namespace fw::studio
