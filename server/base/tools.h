// The outside programs the engine starts (ffmpeg, ffprobe, git, Chromium) as one value: a program
// works it out once at its start and hands it down, in the dependency structs, to every place that
// starts one of them, so that nothing changes or reads the environment for it later.
//
//   fw::ToolPaths tools = fw::ToolsFromEnvironment();
//   auto r = fw::Run({.argv = {tools.Ffmpeg, "-hide_banner", "-version"}});
#pragma once

#include <filesystem>
#include <string>

namespace fw {

struct ToolPaths {
  // A path, or a plain name that is looked up on PATH when the program starts.
  std::string Ffmpeg = "ffmpeg";
  std::string Ffprobe = "ffprobe";
  // git, for the version history and the fetches of films and skills from repositories.
  std::string Git = "git";
  // The Chromium executable named for this program (FRINDLEWICK_CHROMIUM or the shipped one); empty:
  // the managed copy, else chromium on PATH (browser::ChromiumPath).
  std::string Chromium;
  // The user's cache folder (XDG_CACHE_HOME, else ~/.cache), where the managed Chromium copy lives;
  // empty: the system's temporary folder.
  std::string CacheFolder;
  // The address the managed Chromium is fetched from when no browser is found; empty: the public
  // snapshot archive's (browser::kChromiumArchive). Tests point it at a stand-in.
  std::string ChromiumArchive;
  bool operator==(const ToolPaths&) const = default;
};

// The tools as this program's environment names them: Chromium from FRINDLEWICK_CHROMIUM (empty
// when unset), ffmpeg, ffprobe and git by name, the cache folder from XDG_CACHE_HOME (an absolute one)
// or HOME. Read it once, where a program starts.
ToolPaths ToolsFromEnvironment();

// `tools` with the ffmpeg and ffprobe of the folder `bin` in place of plain names, as if the folder
// came first on the search path: each only when the folder holds it as an executable file.
ToolPaths WithToolsFolder(ToolPaths tools, const std::filesystem::path& bin);

// The folder of the ffmpeg that `tools` starts (an absolute path), or "" when there is none.
std::filesystem::path FfmpegFolder(const ToolPaths& tools);

}  // namespace fw
