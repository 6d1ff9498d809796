// The per-user folder where programs keep their settings across machines, as Windows's APPDATA
// names it. This system's programs find each other's cards there.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace fw::platform {

// APPDATA when set; on this platform, where it usually is not, XDG_CONFIG_HOME, else the home
// folder's ".config"; "" (the working folder) when none of them is known. `env` reads a variable.
std::filesystem::path RoamingAppData(const std::function<std::string(const char*)>& env);

}  // namespace fw::platform
