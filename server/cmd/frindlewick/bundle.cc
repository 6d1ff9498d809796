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
  if (ec) program = programFile;
  fs::path deps = clean(program.parent_path() / "deps");
  ShippedTools out;
  if (fs::is_directory(deps / "bin", ec)) out.bin = deps / "bin";
  for (const auto& e : kChromiumTable) {
    if (e.os != kThisOS) continue;
    fs::path chrome = deps / "chromium" / fs::path(e.path).make_preferred();
    if (fs::exists(chrome, ec) && !fs::is_directory(chrome, ec)) out.chromium = chrome;
  }
  return out;
}

std::optional<std::string> PathWithBin(std::string_view path, const fs::path& bin) {
  // An empty PATH gets only the bin folder: an empty entry would mean the working folder.
  if (path.empty()) return bin.string();
  std::string_view first = path.substr(0, path.find(':'));
  if (clean(fs::path(first)).string() == bin.string()) return std::nullopt;
  return bin.string() + ":" + std::string(path);
}

void UseShippedTools(const fs::path& programFile) {
  ShippedTools tools = FindShippedTools(programFile);
  if (tools.bin) {
    const char* path = std::getenv("PATH");
    if (auto next = PathWithBin(path ? path : "", *tools.bin)) ::setenv("PATH", next->c_str(), 1);
  }
  if (tools.chromium) {
    const char* chromium = std::getenv("FRINDLEWICK_CHROMIUM");
    if (!chromium || !*chromium) ::setenv("FRINDLEWICK_CHROMIUM", tools.chromium->c_str(), 1);
  }
}

void UseShippedTools() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return;
  UseShippedTools(self);
}

}  // namespace fw::cli
