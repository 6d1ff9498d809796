// The editor's files as built into the program (the table is generated at build time from dist/).
#pragma once

#include <string_view>
#include <vector>

namespace fw::editorui::embedded {

std::string_view Find(std::string_view name, bool* found);
std::vector<std::string_view> Names();

}  // namespace fw::editorui::embedded
