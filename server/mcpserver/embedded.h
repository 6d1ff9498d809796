// The manual's texts as built into the program (the table is generated at build time from manual/).
#pragma once

#include <string_view>
#include <vector>

namespace fw::mcpserver::embedded {

// The text of the built-in file of that name, and whether there is one.
std::string_view Find(std::string_view name, bool* found);
std::vector<std::string_view> Names();

}  // namespace fw::mcpserver::embedded
