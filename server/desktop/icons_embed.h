// The program's icon built into it (icons/): the window's own and, installed beside its desktop
// entry, the one the person's launcher shows. PNG files by name: "32x32.png", "128x128.png" and
// "128x128@2x.png" (256 pixels).
#pragma once

#include <string_view>
#include <vector>

namespace fw::desktop::icons {

// The bytes of the named file, or an empty view with *found false.
std::string_view Find(std::string_view name, bool* found = nullptr);
std::vector<std::string_view> Names();

}  // namespace fw::desktop::icons
