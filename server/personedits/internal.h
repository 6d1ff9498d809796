// The inner steps behind personedits's `store.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "personedits/store.h"

namespace fw::personedits {

// How a unit key is named to an agent ("clip c1 box.x", "a track shown or hidden").
std::string words(std::string_view key);
// The bytes as a raw deflate stream at the default level, and back.
std::string deflate(std::string_view bytes);
Result<std::string> inflate(std::string_view deflated);

}  // namespace fw::personedits
