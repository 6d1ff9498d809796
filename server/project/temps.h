// What killed uploads and bring-ins leave behind: their hidden temporary files and folders in the
// project, named ".<pid>.<ms><nnn>.importing" (uploads) and ".<name>.<pid>.<n>.importing"
// (bring-in copies).
//   int gone = project::SweepImportTemps(root);  // when the project is opened
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace fw::project {

// Whether the file name (one path piece) is an upload's or a bring-in's temporary, of any process:
// what the folder watcher leaves unreported and the sweep looks at.
bool IsImportTemp(std::string_view name);

// The process id in the name of an import temporary, or none when the name is no such temporary or
// its number cannot be a process id.
std::optional<int> ImportTempPid(std::string_view name);

// Removes the import temporaries of the project (folders with all they hold) whose process is gone,
// or that nothing has written for an hour (their process id was taken again); those of this process
// and of other running studios stay. .git, node_modules and linked folders are not entered. Gives
// how many went.
int SweepImportTemps(const std::filesystem::path& root);

}  // namespace fw::project
