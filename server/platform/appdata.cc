/*
 * Takes the first variable that is not empty, so `env` must give an unset one as an empty string,
 * not null.
 */
#include "platform/appdata.h"

namespace fw::platform {

std::filesystem::path RoamingAppData(const std::function<std::string(const char*)>& env) {
  if (std::string v = env("APPDATA"); !v.empty()) return v;
  if (std::string v = env("XDG_CONFIG_HOME"); !v.empty()) return v;
  if (std::string v = env("HOME"); !v.empty()) return std::filesystem::path(v) / ".config";
  return "";
}

}  // namespace fw::platform
