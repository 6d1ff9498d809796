// The tools shipped beside the program: the folder "deps" next to the program file holds "bin"
// (ffmpeg, ffprobe) and, under "chromium", a Chromium build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fw::cli {

struct ShippedTools {
  std::optional<std::filesystem::path> bin;
  std::optional<std::filesystem::path> chromium;
};

// What ships beside `programFile` (links in it already resolved or not; they are resolved here).
ShippedTools FindShippedTools(const std::filesystem::path& programFile);

// The PATH value with `bin` first, or none when PATH already starts with it.
std::optional<std::string> PathWithBin(std::string_view path, const std::filesystem::path& bin);

// Puts the shipped bin folder first on PATH and names the shipped Chromium in FRINDLEWICK_CHROMIUM
// when that is empty. Never fails. Changes the environment, so it runs before any thread starts.
void UseShippedTools(const std::filesystem::path& programFile);
// The same for the running program (/proc/self/exe); nothing when that cannot be read.
void UseShippedTools();

}  // namespace fw::cli
