#include "base/tools.h"

#include <cstdlib>
#include <system_error>

#include "base/process.h"

namespace fw {
namespace fs = std::filesystem;

ToolPaths ToolsFromEnvironment() {
  ToolPaths t;
  if (const char* c = std::getenv("FRINDLEWICK_CHROMIUM")) t.Chromium = c;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x && fs::path(x).is_absolute()) {
    t.CacheFolder = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    t.CacheFolder = (fs::path(h) / ".cache").string();
  }
  return t;
}

ToolPaths WithToolsFolder(ToolPaths tools, const fs::path& bin) {
  // A name with a slash is not looked up on the search path, so the folder changes only plain names.
  auto in = [&](std::string& program) {
    if (bin.empty() || program.find('/') != std::string::npos) return;
    if (auto p = LookPath((bin / program).string())) program = p->string();
  };
  in(tools.Ffmpeg);
  in(tools.Ffprobe);
  return tools;
}

fs::path FfmpegFolder(const ToolPaths& tools) {
  auto p = LookPath(tools.Ffmpeg);
  if (!p) return {};
  std::error_code ec;
  fs::path abs = fs::absolute(*p, ec);
  return ec ? fs::path() : abs.parent_path();
}

}  // namespace fw
