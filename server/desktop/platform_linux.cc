/*
 * Finds the program's folder, its data and log folders and the person's shell from /proc, the
 * environment and the account database. What cannot be found comes back empty, not as an error.
 */
#include "desktop/platform_linux.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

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
  // A relative value is passed over, as the XDG rules ask: XDG_DATA_HOME=data falls through to
  // HOME.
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

std::string LoginShell() {
  if (const char* shell = std::getenv("SHELL"); shell && *shell) return shell;
  std::vector<char> buf(16384);
  passwd entry{}, *found = nullptr;
  // A missing account gives result 0 with a null entry, so both are tested. The strings lie in buf
  // and are copied on return.
  if (getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_shell)
    return {};
  return found->pw_shell;
}

}  // namespace fw::desktop
