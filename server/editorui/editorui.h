// The editor's built files (index.html, placeholder.html and the hashed files of assets/), built
// into the program.
#pragma once

#include <string>
#include <string_view>

namespace fw::editorui {

// The bytes of a built-in file named relative to the bundle ("index.html", "assets/app-1a2b.js"),
// and whether the bundle holds it. Folders are not files: "assets" is never found.
std::string_view Find(std::string_view name, bool* found);

// The page shown when the bundle has no index.html: its placeholder.html, else a minimal page.
std::string Placeholder();

}  // namespace fw::editorui
