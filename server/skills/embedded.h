// The official skills as built into the program (the table is generated at build time from
// official/): names are "<skill folder>/<file>".
#pragma once

#include <string_view>
#include <vector>

namespace fw::skills::embedded {

// The bytes of the built-in file of that name, and whether there is one.
std::string_view Find(std::string_view name, bool* found);
// The names of every built-in file.
std::vector<std::string_view> Names();

}  // namespace fw::skills::embedded
