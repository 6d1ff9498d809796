// The tools shipped beside the program: the folder "deps" next to the program file holds "bin"
// (ffmpeg, ffprobe) and, under "chromium", a Chromium build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/tools.h"

namespace fw::cli {

struct ShippedTools {
  std::optional<std::filesystem::path> bin;
  std::optional<std::filesystem::path> chromium;
};

// What ships beside `programFile` (links in it already resolved or not; they are resolved here).
ShippedTools FindShippedTools(const std::filesystem::path& programFile);

// The tools of a program at `programFile`: `fromEnv` (what the environment names) with the shipped
// bin folder's ffmpeg and ffprobe before those on the search path, and the shipped Chromium when
// the environment names none. Never fails.
ToolPaths ShippedToolPaths(const std::filesystem::path& programFile, ToolPaths fromEnv);
// The tools of the running program (/proc/self/exe) over its environment's; the environment's alone
// when the program file cannot be read. Read once, at the program's start.
ToolPaths EntryTools();

}  // namespace fw::cli
