// What a killed process leaves behind: scratch files and folders whose names carry its process id,
// swept by a later process once that one no longer runs.
//   SweepLeftovers(fs::temp_directory_path(), std::regex(R"(^frindlewick-export-(\d+)-[0-9a-f]+$)"));
#pragma once

#include <chrono>
#include <filesystem>
#include <regex>

namespace fw {

// Whether a process of that id runs (one of another user's counts too).
bool ProcessAlive(long long pid);
// Removes the entries of `folder` (files, or folders with all they hold) whose name matches
// `pattern` (its first group a process id) and whose process is not this one and no longer runs; an
// id too long to read counts as dead, an id of 0 as no leftover.
void SweepLeftovers(const std::filesystem::path& folder, const std::regex& pattern);
// Removes the entries of `folder` whose name matches `pattern` and that were last changed more than
// `age` before `now`: the leftovers of older builds, whose names carry no process id to ask after.
void SweepStale(const std::filesystem::path& folder, const std::regex& pattern,
                std::filesystem::file_time_type::duration age,
                std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace fw
