// The inner steps behind filmdoc's public headers, shared by its sources and its tests.
#pragma once

#include <string_view>

#include "filmdoc/check.h"
#include "filmdoc/reader.h"

namespace fw::filmdoc {

// The fields a clip of the kind ("page", "video", "still", "sound") takes, in the order the normalised
// clip holds them; for any other kind, the union of all four.
const std::vector<std::string>& clipFields(std::string_view kind);
// Keys a clip's attrs may hold (alt, title, lang, dir, data-*, aria-*).
bool keptAttribute(std::string_view name);
// Keys a track's attrs may hold (id, class, title, lang, dir, data-*, aria-*).
bool keptTrackAttribute(std::string_view name);

// The default stage of a film without a viewport meta.
jsval::Value defaultStage();

}  // namespace fw::filmdoc
