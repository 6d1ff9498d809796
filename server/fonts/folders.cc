// The font folders of this computer, as fontconfig is configured with them.
#include <fontconfig/fontconfig.h>

#include <algorithm>

#include "fonts/installed.h"

namespace fw::fonts {

std::vector<std::filesystem::path> FontconfigFolders() {
  std::vector<std::filesystem::path> out;
  // Only the configuration is loaded, so the font folders are the configured ones without their
  // subfolders (loading the fonts would scan what we scan).
  FcConfig* config = FcInitLoadConfig();
  if (!config) return out;
  if (FcStrList* dirs = FcConfigGetFontDirs(config)) {
    while (FcChar8* d = FcStrListNext(dirs)) {
      std::filesystem::path p(reinterpret_cast<const char*>(d));
      if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
    }
    FcStrListDone(dirs);
  }
  FcConfigDestroy(config);
  return out;
}

}  // namespace fw::fonts
