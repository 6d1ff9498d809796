#include "desktop/platform_linux.h"

#include <cstdlib>
#include <system_error>

#include "desktop/config.h"

namespace fw::desktop {

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path();
}

std::filesystem::path AppDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return {};
  }
  return base / std::string(kAppIdentifier);
}

std::filesystem::path LogFolder() {
  auto data = AppDataFolder();
  return data.empty() ? data : data / "logs";
}

}  // namespace fw::desktop
