// The Linux forms of what the desktop program takes from its platform: where its own pages live,
// where its files go, how the engine beside it is found and what a search path looks like.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fw::desktop {

// The program's own pages are served from this scheme and host ("frindlewick://localhost/index.html");
// WebKitGTK needs no http form of them, so kOwnPagesHttpHost is only ever refused outside `main`.
inline constexpr std::string_view kOwnScheme = "frindlewick";
inline constexpr std::string_view kOwnHost = "localhost";
inline constexpr std::string_view kOwnPagesHttpHost = "frindlewick.localhost";
inline constexpr std::string_view kStartPage = "frindlewick://localhost/index.html";

// The engine's file name beside the desktop program (no executable extension on Linux).
inline constexpr std::string_view kEngineName = "frindlewick";
// Search paths join their folders with ':' here.
inline constexpr char kPathListSeparator = ':';
// The Chromium of the shipped tools, under the resource folder's deps/chromium.
inline constexpr std::string_view kShippedChromium = "chrome-linux/chrome";

// The folder of the running program's own file (/proc/self/exe), or empty when it cannot be read.
std::filesystem::path ProgramFolder();
// The application data folder: $XDG_DATA_HOME (else ~/.local/share) / the application identifier.
std::filesystem::path AppDataFolder();
// The log folder: the application data folder's "logs".
std::filesystem::path LogFolder();
// The person's login shell: $SHELL when set, else the shell of the account's entry; empty when
// neither is known.
std::string LoginShell();

}  // namespace fw::desktop
