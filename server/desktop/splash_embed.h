// The desktop program's own pages, built into it from splash/ (the start page, index.html) and the
// script that gives its webviews' top frames the command channel (internals.js).
#pragma once

#include <string_view>
#include <vector>

namespace fw::desktop::splash {

// The bytes of the named file, or an empty view with *found false.
std::string_view Find(std::string_view name, bool* found = nullptr);
std::vector<std::string_view> Names();

}  // namespace fw::desktop::splash
