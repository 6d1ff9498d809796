/*
 * Looks for tools in the "deps" folder beside the program file and lays them over the tools the
 * environment names. EntryTools finds the running program and passes its path to ShippedToolPaths,
 * which asks FindShippedTools what is on disk. A tool that is not found there leaves the
 * environment's entry as it was.
 */
#include "cmd/frindlewick/bundle.h"

#include <cstdlib>
#include <system_error>

#include "base/paths.h"

namespace fw::cli {
namespace fs = std::filesystem;

namespace {

// Where a Chromium build keeps its program below the "chromium" folder, by system.
struct ChromiumEntry {
  std::string_view os, path;
};
constexpr ChromiumEntry kChromiumTable[] = {
    {"windows", "chrome-win/chrome.exe"},
    {"linux", "chrome-linux/chrome"},
};
constexpr std::string_view kThisOS = "linux";

fs::path clean(const fs::path& p) { return CleanPath(p.string(), false); }

}  // namespace

ShippedTools FindShippedTools(const fs::path& programFile) {
  std::error_code ec;
  fs::path program = fs::canonical(programFile, ec);
  // A path that cannot be resolved is used as given, so the search still goes on.
  if (ec) program = programFile;
  fs::path deps = clean(program.parent_path() / "deps");
  ShippedTools out;
  if (fs::is_directory(deps / "bin", ec)) out.bin = deps / "bin";
  for (const auto& e : kChromiumTable) {
    if (e.os != kThisOS) continue;
    fs::path chrome = deps / "chromium" / fs::path(e.path).make_preferred();
    // For a program at /opt/x/prog this tests /opt/x/deps/chromium/chrome-linux/chrome; a folder
    // of that name does not count.
    if (fs::exists(chrome, ec) && !fs::is_directory(chrome, ec)) out.chromium = chrome;
  }
  return out;
}

ToolPaths ShippedToolPaths(const fs::path& programFile, ToolPaths fromEnv) {
  ShippedTools shipped = FindShippedTools(programFile);
  if (shipped.bin) fromEnv = WithToolsFolder(std::move(fromEnv), *shipped.bin);
  if (shipped.chromium && fromEnv.Chromium.empty()) fromEnv.Chromium = shipped.chromium->string();
  return fromEnv;
}

ToolPaths EntryTools() {
  ToolPaths fromEnv = ToolsFromEnvironment();
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return fromEnv;
  return ShippedToolPaths(self, std::move(fromEnv));
}

}  // namespace fw::cli
