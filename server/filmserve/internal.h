// The inner steps behind filmserve's `filmserve.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "filmserve/filmserve.h"

namespace fw::filmserve {

// The pieces of page preparation, for tests and for callers that prepare pages themselves.
// The text goes before any script of the page: after its head tag, else its doctype, else first.
std::string injectFirst(std::string_view page, std::string_view text);
// Every <iframe>'s src attribute renamed to data-film-src, so the parser loads no page clip.
std::string holdPages(std::string_view page);
// The style sheet, media hold and timeline module that put a film of that stage size in motion.
std::string filmStart(std::int64_t w, std::int64_t h);
// Whether a URL path may be served: no dot name and no ":" in any piece outside the Allow prefixes.
bool servable(std::string_view path, const std::vector<std::string>& allow);

}  // namespace fw::filmserve
