// The inner steps behind jsassets's `assets.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "jsassets/assets.h"

namespace fw::jsassets {

// The text of the built-in file js/<name>. A name that is not built in is a fault of the build: the
// program stops with a message.
std::string read(std::string_view name);

// The literal of `export const <name> = `...``, taken verbatim, from a module's text.
Result<std::string> backtickLiteral(std::string_view text, std::string_view name);

}  // namespace fw::jsassets
