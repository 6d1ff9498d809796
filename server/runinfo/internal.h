// The inner steps behind runinfo's public headers, shared by its sources and its tests.
#pragma once

#include "runinfo/dirs.h"
#include "runinfo/runinfo.h"

namespace fw::runinfo {

// HOME when not empty, else the account's home folder from the password database; "" when unknown.
std::string userHome();

// Whether the path is absolute and names something existing that is not a folder, links followed.
bool isAbsFile(const std::filesystem::path& p);

}  // namespace fw::runinfo
