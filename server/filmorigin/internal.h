// The inner steps behind filmorigin's public headers, shared by its sources and its tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "filmorigin/media.h"

namespace fw::filmorigin {

// The proxy preferences from the data folder's prefs.json (the library's defaults when it is missing).
MediaPrefs readMediaPrefs(const std::filesystem::path& data);

// Each script in a <script> element of its own, every __EDITOR__ in it replaced by the editor
// origin as a JSON string.
std::string scriptsFor(const std::string& editorOrigin, const std::vector<std::string>& scripts);

}  // namespace fw::filmorigin
