// The desktop program offered to a person who uses the editor in a plain browser: POST /api/desktop
// opens the installer for their system (or the product's home page) in their browser. The addresses
// come from the studio's environment; without them nothing is opened.
//
//   desktopapp::DesktopInstaller(os, arch, "https://d.example");  // routes.h serves it as POST /api/desktop
#pragma once

#include <string>
#include <string_view>

#include "jsval/value.h"

namespace fw::desktopapp {

// The value when it begins with "http://" or "https://" (letters in any case); else "".
std::string DesktopEnvURL(std::string_view value);

// The installer's address under `base` (its trailing "/" dropped) for "os" "win" or "mac" and
// "arch" "x64" or "arm64" (JSON strings): base/win/x64/Frindlewick-Setup-x64.exe,
// base/mac/arm64/Frindlewick-arm64.dmg. "" for any other system (no installer is built for Linux:
// the route opens the home page instead) or architecture, or an empty base.
std::string DesktopInstaller(const jsval::Value& os, const jsval::Value& arch, std::string_view base);

}  // namespace fw::desktopapp
